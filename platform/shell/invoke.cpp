#include "shell/invoke.hpp"

#include <atomic>

#include "core/json_text.hpp"

namespace shell {

struct InvokeResponder::State {
  Sink sink;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string text) {
    if (answered.exchange(true)) return;
    sink(ok, std::move(text));
  }
  ~State() {
    if (!answered.load()) sink(false, core::json_text("the call was dropped without an answer"));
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
