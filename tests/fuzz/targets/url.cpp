// The URL parser: a parsed URL's serialisation parses to itself, and its parts put back together
// give the serialisation. The input is a URL, or "input NUL base".
#include "url/url.hpp"
#include "fuzz_support.hpp"

namespace {

// The serialisation rebuilt from the accessors alone.
std::string assemble(const url::Url& u) {
  std::string out(u.scheme());
  out += ':';
  if (const auto host = u.host()) {
    out += "//";
    if (!u.username().empty() || !u.password().empty()) {
      out += u.username();
      if (!u.password().empty()) out += ':' + std::string(u.password());
      out += '@';
    }
    out += *host;
    if (const auto port = u.port()) out += ':' + std::to_string(*port);
  } else if (!u.has_opaque_path() && u.pathname().starts_with("//")) {
    out += "/.";  // keeps a path that starts with "//" from reading as a host
  }
  out += u.pathname();
  if (const auto query = u.query()) out += '?' + std::string(*query);
  if (const auto fragment = u.fragment()) out += '#' + std::string(*fragment);
  return out;
}

void check_url(const url::Url& u) {
  const std::string& href = u.href();
  fuzz::check(assemble(u) == href, "the parts do not give the serialisation", href);
  const auto again = url::Url::parse(href);
  fuzz::check(again.has_value(), "a serialised URL does not parse", href);
  fuzz::check(again->href() == href, "a serialised URL parses to another", href);
  fuzz::check(again->origin() == u.origin(), "the origin changes on a second parse", href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  if (const auto u = url::Url::parse(input)) check_url(*u);
  const auto parts = fuzz::fields(input, 2);
  if (const auto base = url::Url::parse(parts[1])) {
    check_url(*base);
    if (const auto u = url::Url::parse(parts[0], *base)) check_url(*u);
  }
  return 0;
}
