// Matching cost of the grant table's origin patterns and label globs, per call: the check runs on
// every page call, so this should stay well under a microsecond.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

#include "pattern/glob.hpp"
#include "pattern/url_pattern.hpp"

namespace {

std::shared_ptr<const pattern::UrlPattern> grant(std::string_view source) {
  auto p = pattern::UrlPattern::compile_grant_origin(source);
  if (!p) std::abort();
  return *p;
}

void url_pattern_case(benchmark::State& state, std::string_view source, std::string_view url, bool expected) {
  const auto p = grant(source);
  if (p->matches(url) != expected) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(p->matches(url));
}

// The URL parse alone, which matches() does first: what is left is the matching itself.
void BM_UrlParseOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(url::Url::parse("https://quelto.app/app/desk?tab=2#top"));
}
BENCHMARK(BM_UrlParseOnly);

void BM_UrlPatternParsedUrl(benchmark::State& state) {
  const auto p = grant("https://*.quelto.app");
  const auto u = url::Url::parse("https://eu.api.quelto.app/app/desk?tab=2#top");
  for (auto _ : state) benchmark::DoNotOptimize(p->matches(*u));
}
BENCHMARK(BM_UrlPatternParsedUrl);

void BM_LabelGlob(benchmark::State& state) {
  const auto exact = *pattern::LabelGlob::compile("main");
  const auto star = *pattern::LabelGlob::compile("settings-*");
  for (auto _ : state) {
    benchmark::DoNotOptimize(exact->matches("main"));
    benchmark::DoNotOptimize(star->matches("settings-network"));
  }
}
BENCHMARK(BM_LabelGlob);

}  // namespace

BENCHMARK_CAPTURE(url_pattern_case, exact_host_match, "https://quelto.app", "https://quelto.app/app/desk?tab=2#top",
                  true);
BENCHMARK_CAPTURE(url_pattern_case, exact_host_refused, "https://quelto.app", "https://quelto.app.evil.com/app/desk",
                  false);
BENCHMARK_CAPTURE(url_pattern_case, subdomain_match, "https://*.quelto.app",
                  "https://eu.api.quelto.app/app/desk?tab=2#top", true);
BENCHMARK_CAPTURE(url_pattern_case, subdomain_refused, "https://*.quelto.app", "https://evilquelto.app/app/desk",
                  false);

BENCHMARK_MAIN();
