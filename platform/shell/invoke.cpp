/*
 * Answers a page call at most once: every responder copy shares one State, whose atomic flag lets
 * the first answer through to the sink and drops later ones.
 */
#include "shell/invoke.hpp"

#include <atomic>

#include "core/boundary.hpp"
#include "core/json_text.hpp"

namespace shell {

struct InvokeResponder::State {
  Sink sink;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string text) {
    // The exchange tests and sets in one step, so two threads answering at once still reach the
    // sink once.
    if (answered.exchange(true)) return;
    sink(ok, std::move(text));
  }
  // A destructor must not throw: a sink that fails here (it may allocate) is reported instead.
  ~State() {
    if (answered.load()) return;
    try {
      sink(false, core::json_text("the call was dropped without an answer"));
    } catch (...) {
      core::report_exception("dropped call's answer", std::current_exception());
    }
  }
};

InvokeResponder::InvokeResponder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void InvokeResponder::resolve(const nlohmann::json& value) const {
  state_->answer(true, core::json_text(value));
}

void InvokeResponder::reject(const nlohmann::json& error) const {
  state_->answer(false, core::json_text(error));
}

}  // namespace shell
