// The web context's schemes in a real web view: answers of every size reach the page whole, a
// handler that throws still answers, and a second backend in the process gets its own calls.
// Needs a display (run under xvfb-run).
#include <gtest/gtest.h>

#include <stdexcept>

#include "gtk/backend.hpp"

namespace {

constexpr std::string_view kPattern = "abcdefghijklmnopqrstuvwxyz";

std::string pattern(std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out += kPattern[i % kPattern.size()];
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Runs every check in the page and posts what it saw to `report`.
constexpr std::string_view kPage = R"(<!doctype html><meta charset="utf-8"><script>
"use strict";
const SIZES = [0, 1, 65535, 65536, 65537, 1048576];
const PATTERN = "abcdefghijklmnopqrstuvwxyz";
const expected = (n) => PATTERN.repeat(Math.ceil(n / 26)).slice(0, n);
const key = window.callKey;
const call = async (cmd, args) => {
  const r = await fetch("ipc://localhost/" + cmd, {
    method: "POST", headers: { "Content-Type": "application/json", "Quelto-Call-Key": key },
    body: JSON.stringify(args ?? {}) });
  return [r.status, await r.text()];
};
const seen = (status, text, want) => status === 200 && text === want ? "ok" : `${status}, ${text.length} bytes`;
(async () => {
  const out = {};
  for (const n of SIZES) {
    const r = await fetch("/size/" + n);
    out["asset " + n] = seen(r.status, await r.text(), expected(n));
  }
  // A JSON string answer of n bytes in all, quotes included.
  for (const n of SIZES.filter((n) => n >= 2)) {
    const [status, text] = await call("answer", { n });
    out["call " + n] = seen(status, text, JSON.stringify(expected(n - 2)));
  }
  out["throw in the check"] = (await call("throw_in_check")).join(" ");
  out["throw in the handler"] = (await call("throw_in_handler")).join(" ");
  await call("report", out);
})();
</script>)";

struct PageHost : shell::BackendHost {
  explicit PageHost(gtk::Backend& b) : backend(b) {}

  void on_backend_event(shell::BackendEvent&) override {}

  std::optional<shell::Asset> on_asset_request(std::string_view path) override {
    if (path == "/index.html") return shell::Asset{bytes_of(kPage), "text/html"};
    if (path.starts_with("/size/")) return shell::Asset{bytes_of(pattern(std::stoul(std::string(path.substr(6))))),
                                                        "text/plain"};
    return std::nullopt;
  }

  std::optional<std::string> refuse_invoke(const shell::InvokeRequest& request) override {
    if (request.command == "throw_in_check") throw std::runtime_error("forced in the check");
    return std::nullopt;
  }

  void on_invoke(shell::InvokeRequest request, shell::InvokeResponder responder) override {
    const auto& args = std::get<nlohmann::json>(request.body);
    if (request.command == "answer") return responder.resolve(pattern(args.at("n").get<std::size_t>() - 2));
    if (request.command == "throw_in_handler") throw std::runtime_error("forced in the handler");
    if (request.command == "report") {
      report = args;
      responder.resolve(nullptr);
      backend.quit(0);
    }
  }

  gtk::Backend& backend;
  std::optional<nlohmann::json> report;
};

// Shows the page in a window of `backend` until it reports (exit code 0) or the time is up (1).
int run_page(gtk::Backend& backend, PageHost& host) {
  struct Timeout {
    gtk::Backend* backend;
    guint id = 0;
  } timeout{&backend};
  // The page's calls carry the key the way the bridge's script does.
  backend.set_page_scripts({"window.callKey = \"@QUELTO_CALL_KEY@\";"});
  const int code = backend.run(host, [&] {
    shell::WindowSpec spec;
    spec.label = "main";
    spec.url = "app://localhost/index.html";
    ASSERT_TRUE(backend.create_window(spec));
    timeout.id = g_timeout_add_seconds(30, [](gpointer p) {
      auto& t = *static_cast<Timeout*>(p);
      t.id = 0;
      t.backend->quit(1);
      return G_SOURCE_REMOVE;
    }, &timeout);
  });
  if (timeout.id != 0) g_source_remove(timeout.id);
  return code;
}

TEST(Schemes, AnswersOfEverySizeArriveWholeAndAThrowingHandlerStillAnswers) {
  gtk::Backend backend;
  PageHost host(backend);
  ASSERT_EQ(run_page(backend, host), 0) << "the page did not report";
  const nlohmann::json want = {
      {"asset 0", "ok"},       {"asset 1", "ok"},       {"asset 65535", "ok"},    {"asset 65536", "ok"},
      {"asset 65537", "ok"},   {"asset 1048576", "ok"}, {"call 65535", "ok"},     {"call 65536", "ok"},
      {"call 65537", "ok"},    {"call 1048576", "ok"},
      {"throw in the check", "500 \"internal error\""},
      {"throw in the handler", "400 \"the call was dropped without an answer\""},
  };
  EXPECT_EQ(*host.report, want) << host.report->dump(1);
}

TEST(Schemes, ASecondBackendInTheProcessGetsItsOwnCalls) {
  auto first = std::make_unique<gtk::Backend>();
  PageHost first_host(*first);
  ASSERT_EQ(run_page(*first, first_host), 0);
  first.reset();  // its host stays, so a call that still went to it would show
  first_host.report.reset();

  gtk::Backend second;
  PageHost second_host(second);
  ASSERT_EQ(run_page(second, second_host), 0) << "the second backend's page did not report";
  EXPECT_TRUE(second_host.report.has_value());
  EXPECT_FALSE(first_host.report.has_value());
}

}  // namespace
