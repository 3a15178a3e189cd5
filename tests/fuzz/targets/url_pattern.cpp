// URL Pattern compile and match, as the grant table reads its origins: "pattern NUL url". Matching
// a URL text and the same URL parsed agree, and nothing runs long (libFuzzer's time-out).
#include "pattern/url_pattern.hpp"
#include "fuzz_support.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::fields(fuzz::text(data, size), 2);
  const auto url = url::Url::parse(parts[1]);
  const auto try_pattern = [&](const core::Result<std::shared_ptr<const pattern::UrlPattern>>& compiled) {
    if (!compiled) return;
    const bool by_text = (*compiled)->matches(parts[1]);
    if (!url) {
      fuzz::check(!by_text, "a URL that does not parse matched", parts[1]);
      return;
    }
    fuzz::check((*compiled)->matches(*url) == by_text, "text and parsed URL match differently",
                std::string(parts[0]) + " | " + std::string(parts[1]));
    fuzz::check((*compiled)->matches(url->href()) == by_text, "the serialised URL matches differently",
                std::string(parts[0]) + " | " + url->href());
  };
  try_pattern(pattern::UrlPattern::compile(parts[0]));
  try_pattern(pattern::UrlPattern::compile(parts[0], {.ignore_case = true}));
  try_pattern(pattern::UrlPattern::compile_grant_origin(parts[0]));
  return 0;
}
