// The bridge's transport: the default web context's `app` scheme, which serves the embedded pages,
// and its `ipc` scheme, which carries page calls to the shell and their answers back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/backend.hpp"

namespace gtk::bridge {

struct Endpoint;

// Main thread only.
class Transport {
 public:
  // The label of the shell's window that shows `view`; none for a view the shell does not know,
  // whose calls are refused.
  using WindowOfView = std::function<std::optional<std::string>(WebKitWebView* view)>;

  explicit Transport(WindowOfView window_of_view);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Routes both schemes here, to `host`. The default context lives for the whole process and takes
  // its schemes once: the first transport registers them, every later one takes them over.
  void attach(shell::BackendHost& host);
  // The schemes no longer reach this transport (also done when it goes).
  void detach();

  // `script` as it is injected: the page script's calls carry this process's call key
  // (call_key.hpp).
  std::string with_call_key(std::string script) const;

 private:
  std::unique_ptr<Endpoint> endpoint_;
};

}  // namespace gtk::bridge
