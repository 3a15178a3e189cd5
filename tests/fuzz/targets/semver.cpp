// Version texts from the feed: parse and print agree, and the order is a total order.
#include <array>

#include "fuzz_support.hpp"
#include "shell/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input holds three fields separated by NUL bytes, and a field that does not parse is
  // skipped, so between zero and three versions are compared below.
  const auto parts = fuzz::fields(fuzz::text(data, size), 3);
  std::vector<shell::Version> versions;
  for (const std::string_view part : parts) {
    const auto parsed = shell::Version::parse(part);
    if (!parsed) continue;
    const std::string printed = parsed->to_string();
    const auto again = shell::Version::parse(printed);
    fuzz::check(again.has_value(), "a printed version does not parse", printed);
    // Printing a parsed version again must give the same text, so the version text is stable.
    fuzz::check(again->to_string() == printed && *again == *parsed, "print/parse changes the version", printed);
    versions.push_back(*parsed);
  }
  for (const auto& a : versions)
    for (const auto& b : versions) {
      // For 1.0.0 and 2.0.0, ab is less and ba is greater; when one is equal, so is the other.
      const auto ab = a <=> b, ba = b <=> a;
      fuzz::check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "order is not antisymmetric",
                  a.to_string() + " " + b.to_string());
      // Two versions compare equal only when their printed texts match.
      fuzz::check(((a <=> b) == 0) == (a.to_string() == b.to_string()), "equal versions print differently",
                  a.to_string() + " " + b.to_string());
      // Every triple is checked, repeats included: with three versions that is 27 triples.
      for (const auto& c : versions)
        if (a < b && b < c)
          fuzz::check(a < c, "order is not transitive", a.to_string() + " " + b.to_string() + " " + c.to_string());
    }
  return 0;
}
