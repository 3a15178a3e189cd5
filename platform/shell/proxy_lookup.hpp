// Which proxy the desktop's settings name for an address: a seam between the updater, which stays
// free of GLib, and the backend, which asks the desktop.
#pragma once

#include <functional>
#include <string>

namespace shell {

// Asks for the proxy of `url`; `done` gets a proxy URL as libcurl takes it ("http://host:port",
// "socks5h://host:port"), or "" when the desktop names none. `done` is called once, on any thread.
using ProxyLookup = std::function<void(const std::string& url, std::function<void(std::string proxy)> done)>;

// Defined by the backend library the executable links: the desktop's resolver (GTK), or none (headless).
ProxyLookup system_proxy_lookup();

}  // namespace shell
