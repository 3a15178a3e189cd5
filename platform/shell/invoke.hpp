// One page-to-shell call as the bridge carries it, and the one-shot answer back to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

struct InvokeRequest {
  std::string command;       // the command key as the page sent it
  std::string window_label;  // label of the window that holds the calling web view
  std::string webview_label;
  std::string origin;        // the calling frame's URL as the web engine reports it
  // JSON arguments, or raw bytes when the page sent a body of raw bytes.
  std::variant<nlohmann::json, std::vector<std::uint8_t>> body;
};

// Delivers exactly one answer; later calls are ignored. An answer never given is sent as an
// error when the last copy goes away, so a page promise never hangs.
class InvokeResponder {
 public:
  using Sink = std::function<void(bool ok, std::string json_text)>;
  explicit InvokeResponder(Sink sink);

  void resolve(const nlohmann::json& value) const;
  void reject(const nlohmann::json& error) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invoke {
  InvokeRequest request;
  InvokeResponder responder;
};

}  // namespace shell
