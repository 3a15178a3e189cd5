// What the scheme handlers reach: the transport that runs now, if any.
#pragma once

#include <string>

#include "gtk/bridge/transport.hpp"
#include "shell/backend.hpp"

namespace gtk::bridge {

// A transport's side of the handlers.
struct Endpoint {
  shell::BackendHost* host = nullptr;  // set once the transport is attached
  Transport::WindowOfView window_of_view;
  std::string call_key;
};

// Registered once with the default web context and freed with it: a transport goes, the context
// stays. Calls still being read when their transport has gone find no endpoint here.
struct SchemeRoute {
  Endpoint* endpoint = nullptr;
};

inline shell::BackendHost* running_host(const SchemeRoute& route) {
  return route.endpoint ? route.endpoint->host : nullptr;
}

}  // namespace gtk::bridge
