// Exceptions stop at the edges of our code: a task or a C library's callback logs what ended it
// instead of dropping it or unwinding through C frames.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

namespace core {

// What the exception says: its what(), or a fixed text for anything else thrown.
std::string describe(const std::exception_ptr& error);

// One line on standard error: "<where>: <what ended it>". Never throws.
void report_exception(std::string_view where, const std::exception_ptr& error) noexcept;

namespace detail {
template <auto Fn, auto Fallback>
struct Guarded;

template <class R, class... Args, R (*Fn)(Args...), auto Fallback>
struct Guarded<Fn, Fallback> {
  static R call(Args... args) noexcept {
    try {
      return Fn(args...);
    } catch (...) {
      report_exception("callback", std::current_exception());
    }
    if constexpr (!std::is_same_v<decltype(Fallback), std::nullptr_t>) {
      try {
        return Fallback(args...);
      } catch (...) {
        report_exception("callback's fallback", std::current_exception());
      }
    }
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
}  // namespace detail

// `Fn` made safe to hand to C: an exception is logged, then `Fallback` (same parameters) gives the
// answer, for callbacks that owe one (finish a request, decide a policy); without it, a value-
// initialised result.
template <auto Fn, auto Fallback = nullptr>
inline constexpr auto c_callback = &detail::Guarded<Fn, Fallback>::call;

}  // namespace core
