// The key that marks a page call as sent by the shell's own page script.
#pragma once

#include <string>

namespace gtk::bridge {

// The engine cannot hand a scheme handler a body that holds a Blob without ending the process, and
// the request does not show what its body holds. The page script's calls carry only text and bytes;
// they prove it with this header, whose value is written into the script's text when it is
// injected, so no page code can read it.
inline constexpr const char* kCallKeyHeader = "Quelto-Call-Key";

// A fresh random key (hex), one per process.
std::string make_call_key();

// `script` with the key in place of its placeholder, "@QUELTO_CALL_KEY@", where it has one.
std::string with_call_key(std::string script, const std::string& key);

}  // namespace gtk::bridge
