// The operating systems whose conventions the program follows (folders, relaunch, update platform), and the
// one it is built for. Code that differs per system takes an `Os`, so every form is testable anywhere.
#pragma once

namespace shell {

enum class Os { macos, gnu_linux };

inline constexpr Os kThisOs =
#ifdef __APPLE__
    Os::macos;
#else
    Os::gnu_linux;
#endif

}  // namespace shell
