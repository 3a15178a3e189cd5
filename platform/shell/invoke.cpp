#include "shell/invoke.hpp"

#include <atomic>

namespace shell {

struct InvokeResponder::State {
  Sink sink;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string text) {
    if (answered.exchange(true)) return;
    sink(ok, std::move(text));
  }
  ~State() {
    if (!answered.load()) sink(false, nlohmann::json("the call was dropped without an answer").dump());
  }
};

InvokeResponder::InvokeResponder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void InvokeResponder::resolve(const nlohmann::json& value) const { state_->answer(true, value.dump()); }

void InvokeResponder::reject(const nlohmann::json& error) const { state_->answer(false, error.dump()); }

}  // namespace shell
