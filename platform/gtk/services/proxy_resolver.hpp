// The desktop's proxy settings through GIO's proxy resolver, for the updater's requests.
#pragma once

#include <gio/gio.h>

#include <chrono>

#include "shell/proxy_lookup.hpp"

namespace gtk::services {

// Looks addresses up with `resolver` (nullptr: GIO's default resolver, taken at the first lookup) on the
// default main context, so the GLib main loop must run; the first entry libcurl can use is the answer,
// and "direct://", a failed lookup or none within `wait` give "".
shell::ProxyLookup gio_proxy_lookup(GProxyResolver* resolver = nullptr,
                                    std::chrono::milliseconds wait = std::chrono::seconds(20));

// The proxy libcurl should use for GIO's answer `proxies` (a NULL-terminated list, best first).
std::string curl_proxy_for(const gchar* const* proxies);

}  // namespace gtk::services
