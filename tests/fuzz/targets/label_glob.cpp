// Label globs: "pattern NUL label". On ASCII text a compiled glob agrees with fnmatch(3).
#include <fnmatch.h>

#include "fuzz_support.hpp"
#include "pattern/glob.hpp"

namespace {
bool printable_ascii(std::string_view s) {
  for (const unsigned char c : s)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::fields(fuzz::text(data, size), 2);
  const auto glob = pattern::LabelGlob::compile(parts[0]);
  if (!glob) return 0;
  const bool matched = (*glob)->matches(parts[1]);
  // POSIX bracket forms ("[:alpha:]", "[.x.]", "[=x=]") are fnmatch's alone; the label glob reads
  // those characters as plain members of the class.
  const bool posix_forms = parts[0].find("[:") != std::string_view::npos ||
                           parts[0].find("[.") != std::string_view::npos ||
                           parts[0].find("[=") != std::string_view::npos;
  if (!posix_forms && printable_ascii(parts[0]) && printable_ascii(parts[1])) {
    const std::string pattern(parts[0]), label(parts[1]);
    const bool expected = ::fnmatch(pattern.c_str(), label.c_str(), 0) == 0;
    fuzz::check(matched == expected, "the glob and fnmatch disagree", pattern + " | " + label);
  }
  return 0;
}
