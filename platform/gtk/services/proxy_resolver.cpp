// The desktop's proxy settings through GIO's proxy resolver, for the updater's requests.
#include "gtk/services/proxy_resolver.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "core/boundary.hpp"

namespace gtk::services {
namespace {

struct Lookup {
  GProxyResolver* resolver;  // a reference of our own, or nullptr for the default
  std::string url;
  std::chrono::milliseconds wait;
  std::function<void(std::string)> done;  // emptied once it has been called
  GCancellable* cancellable = g_cancellable_new();
  guint timeout = 0;
  ~Lookup() {
    if (resolver) g_object_unref(resolver);
    g_object_unref(cancellable);
  }
};

// A resolver that runs a proxy script can hang, and may not heed the cancellation either: the request
// goes out with libcurl's own choice, and the lookup lives on until the resolver lets it go.
gboolean give_up(gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  lookup->timeout = 0;
  std::exchange(lookup->done, nullptr)(std::string());
  g_cancellable_cancel(lookup->cancellable);
  return G_SOURCE_REMOVE;
}

void answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
  if (lookup->timeout != 0) g_source_remove(lookup->timeout);
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
  // A failed lookup leaves the choice to libcurl, which still reads the proxy environment variables.
  const std::string proxy = proxies ? curl_proxy_for(proxies) : std::string();
  g_clear_error(&error);
  g_strfreev(proxies);
  if (lookup->done) lookup->done(proxy);
}

gboolean start_lookup(gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  GProxyResolver* resolver = lookup->resolver ? lookup->resolver : g_proxy_resolver_get_default();
  lookup->timeout = g_timeout_add(static_cast<guint>(lookup->wait.count()), core::c_callback<give_up>, lookup);
  g_proxy_resolver_lookup_async(resolver, lookup->url.c_str(), lookup->cancellable, core::c_callback<answer>, lookup);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string curl_proxy_for(const gchar* const* proxies) {
  for (; proxies && *proxies; ++proxies) {
    const std::string_view proxy = *proxies;
    if (proxy.starts_with("direct://")) return {};
    for (std::string_view scheme : {"http://", "https://", "socks4://", "socks4a://", "socks5://", "socks5h://"})
      if (proxy.starts_with(scheme)) return std::string(proxy);
    // GIO's "socks" is SOCKS of any version; version 5 with the name resolved by the proxy is what GIO tries first.
    if (proxy.starts_with("socks://")) return "socks5h://" + std::string(proxy.substr(8));
  }
  return {};
}

shell::ProxyLookup gio_proxy_lookup(GProxyResolver* resolver, std::chrono::milliseconds wait) {
  if (resolver) g_object_ref(resolver);
  std::shared_ptr<GProxyResolver> held(resolver, [](GProxyResolver* r) {
    if (r) g_object_unref(r);
  });
  return [held, wait](const std::string& url, std::function<void(std::string)> done) {
    auto* lookup = new Lookup{held ? G_PROXY_RESOLVER(g_object_ref(held.get())) : nullptr, url, wait, std::move(done)};
    // GIO answers on the context the lookup starts from: start it on the main loop's.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, core::c_callback<start_lookup>, lookup, nullptr);
  };
}

}  // namespace gtk::services

shell::ProxyLookup shell::system_proxy_lookup() {
  return gtk::services::gio_proxy_lookup();
}
