// The key that marks a page call as sent by the shell's own page script.
#pragma once

#include <string>

namespace gtk_backend {

// The engine cannot hand a scheme handler a body that holds a Blob without ending the process, and
// the request does not show what its body holds. The page script's calls carry only text and bytes;
// they prove it with this header, whose value the script takes at document start, before any of
// the page's code runs, and keeps to itself.
inline constexpr const char* kCallKeyHeader = "Quelto-Call-Key";

// A fresh random key (hex), one per process.
std::string make_call_key();

// The script, injected before the page scripts, that hands the key to the bridge's script (which
// removes it from the window at once).
std::string call_key_script(const std::string& key);

}  // namespace gtk_backend
