/*
 * Parses, prints and orders semantic versions. Version::parse cuts build metadata off at the first
 * '+', then the pre-release at the first '-' of what remains, checks both as dot-separated
 * identifiers, and reads the three numbers from the rest. to_string joins the fields back, and
 * operator<=> compares numbers first, then pre-release and build through compare_identifiers,
 * which never turns identifiers into integers.
 */
#include "shell/semver.hpp"

#include <charconv>
#include <vector>

namespace shell {

namespace {

bool is_alnum_or_hyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty string is not all digits, so an empty identifier never takes the numeric branch of
// compare_identifiers.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Accepts digits only, no leading zero except "0" itself, and values up to 2^64 - 1, beyond which
// from_chars reports out of range. An empty part gets the same message as empty input, as in
// "1..2".
core::Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return core::error("empty string, expected a semver version");
  if (!all_digits(part)) return core::error("unexpected character in " + std::string(what) + " version number");
  if (part.size() > 1 && part[0] == '0') return core::error("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || ptr != part.data() + part.size())
    return core::error("value of " + std::string(what) + " version number exceeds u64::MAX");
  return value;
}

// Rejects an empty segment from a leading, trailing or doubled dot, as in "rc..1" or a bare
// "1.0.0-", and any character outside letters, digits and '-'. Only the pre-release passes true,
// so build metadata may keep identifiers such as "007".
core::Result<void> check_identifiers(std::string_view text, bool numeric_no_leading_zero, std::string_view what) {
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view ident = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (ident.empty()) return core::error("empty identifier segment in " + std::string(what));
    for (char c : ident)
      if (!is_alnum_or_hyphen(c)) return core::error("unexpected character in " + std::string(what));
    if (numeric_no_leading_zero && all_digits(ident) && ident.size() > 1 && ident[0] == '0')
      return core::error("invalid leading zero in " + std::string(what) + " identifier");
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

// Unlike check_identifiers it keeps empty segments: "a..b" gives three parts.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Dot-separated identifiers: numeric ones compare numerically and sort before alphanumeric
// ones, which compare by bytes; a shorter list that is a prefix of a longer one sorts first.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  // Numeric identifiers compare by length, then by bytes, which for numbers without leading zeros
  // is numeric order with no conversion: "9" < "10", and digit strings longer than 64 bits still
  // compare.
  const auto xs = split_dots(a), ys = split_dots(b);
  for (size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const bool xn = all_digits(xs[i]), yn = all_digits(ys[i]);
    if (xn && yn) {
      if (xs[i].size() != ys[i].size()) return xs[i].size() <=> ys[i].size();
      if (auto c = xs[i].compare(ys[i]); c != 0) return c <=> 0;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = xs[i].compare(ys[i]); c != 0) {
      return c <=> 0;
    }
  }
  // All shared identifiers are equal here, so "alpha" sorts before "alpha.1".
  return xs.size() <=> ys.size();
}

}  // namespace

core::Result<Version> Version::parse(std::string_view text) {
  if (text.empty()) return core::error("empty string, expected a semver version");
  Version v;
  std::string_view rest = text;
  // Taking '+' first lets build metadata hold '-', as in "1.0.0+build-5"; only the first '-' of
  // the rest splits, so "1.0.0-rc-1" has the pre-release "rc-1".
  const size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (auto ok = check_identifiers(v.build, false, "build metadata"); !ok) return std::unexpected(ok.error());
  }
  const size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (auto ok = check_identifiers(v.pre, true, "pre-release"); !ok) return std::unexpected(ok.error());
  }
  const size_t d1 = rest.find('.');
  // The major number is checked first so its own error wins: "x" reports a bad character, "1" a
  // missing minor.
  if (d1 == std::string_view::npos) {
    if (auto n = parse_number(rest, "major"); !n) return std::unexpected(n.error());
    return core::error("unexpected end of input while parsing minor version number");
  }
  const size_t d2 = rest.find('.', d1 + 1);
  auto major = parse_number(rest.substr(0, d1), "major");
  if (!major) return std::unexpected(major.error());
  if (d2 == std::string_view::npos) {
    if (auto n = parse_number(rest.substr(d1 + 1), "minor"); !n) return std::unexpected(n.error());
    return core::error("unexpected end of input while parsing patch version number");
  }
  auto minor = parse_number(rest.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(rest.substr(d2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Reproduces any parsed text, since numbers have no leading zeros and pre and build are kept
// verbatim: "1.2.3-rc.1+b5" prints unchanged.
std::string Version::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + pre;
  if (!build.empty()) out += '+' + build;
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release sorts before the release it leads up to.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Either both have a pre-release here or neither does; "1.0.0-alpha" < "1.0.0-alpha.1" <
  // "1.0.0-beta".
  if (!a.pre.empty())
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // An absent build sorts first: "1.0.0" < "1.0.0+b".
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.build.empty()) return std::strong_ordering::equal;
  return compare_identifiers(a.build, b.build);
}

}  // namespace shell
