// A page call through the bridge on the headless backend, with the program's own commands and
// grants: "command NUL origin NUL kind body", kind 'j' for a JSON body, anything else for raw
// bytes. Every call gets its answer, once, and the answer is valid JSON.
#include <cstdlib>
#include <memory>

#include "fuzz_support.hpp"
#include "headless_app.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"

namespace {

testing_support::HeadlessApp* instance = nullptr;

void finish() {
  delete instance;
  instance = nullptr;
}

testing_support::HeadlessApp& app() {
  // Built once: a new app per input would cost far more than the call. The replay driver ends it
  // after the last input; under libFuzzer, which ends by exit(), it ends at exit, before the statics
  // it uses are gone.
  if (instance == nullptr) {
    instance = new testing_support::HeadlessApp(quelto_lib::configure_builder(), quelto_lib::build_context());
    std::atexit(finish);
  }
  return *instance;
}

}  // namespace

extern "C" void quelto_fuzz_finish() { finish(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::fields(fuzz::text(data, size), 3);
  shell::InvokeRequest request;
  request.command = parts[0];
  request.origin = parts[1];
  request.window_label = request.webview_label = "main";
  const std::string_view body = parts[2];
  if (!body.empty() && body[0] == 'j') {
    // The scheme handler passes on only bodies that parse; so does this.
    auto json = nlohmann::json::parse(body.substr(1), nullptr, false);
    if (json.is_discarded()) return 0;
    request.body = std::move(json);
  } else {
    request.body = std::vector<std::uint8_t>(body.begin(), body.end());
  }
  const auto answer = app().backend().invoke(std::move(request), std::chrono::seconds(20));
  fuzz::check(answer.has_value(), "a call got no answer", parts[0]);
  const auto parsed = nlohmann::json::parse(answer->second, nullptr, false);
  fuzz::check(!parsed.is_discarded(), "an answer is not valid JSON", answer->second);
  return 0;
}
