// The desktop's proxy settings through GIO's proxy resolver, for the updater's requests.
#pragma once

#include <gio/gio.h>

#include "shell/proxy_lookup.hpp"

namespace gtk_services {

// Looks addresses up with `resolver` (nullptr: GIO's default resolver, taken at the first lookup) on the
// default main context, so the GLib main loop must run; the first entry libcurl can use is the answer,
// and "direct://" or a failed lookup give "".
shell::ProxyLookup gio_proxy_lookup(GProxyResolver* resolver = nullptr);

// The proxy libcurl should use for GIO's answer `proxies` (a NULL-terminated list, best first).
std::string curl_proxy_for(const gchar* const* proxies);

}  // namespace gtk_services
