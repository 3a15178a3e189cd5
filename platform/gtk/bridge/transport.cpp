// Registering the schemes with the web context, and the `app` scheme's embedded pages.
#include "gtk/bridge/transport.hpp"

#include <vector>

#include "core/boundary.hpp"
#include "gtk/bridge/call_key.hpp"
#include "gtk/bridge/page_call.hpp"
#include "gtk/bridge/scheme_request.hpp"
#include "gtk/gobject_ptr.hpp"

namespace gtk::bridge {

namespace {

GQuark scheme_route_quark() {
  return g_quark_from_static_string("quelto-scheme-route");
}

SchemeRoute* route_of(WebKitWebContext* context) {
  return static_cast<SchemeRoute*>(g_object_get_qdata(G_OBJECT(context), scheme_route_quark()));
}

// ---- app: embedded pages

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  shell::BackendHost* host = running_host(*static_cast<SchemeRoute*>(data));
  if (address_too_long(request)) return finish_empty(request, 414);
  const auto uri_host = host_of(webkit_uri_scheme_request_get_uri(request));
  const auto path = percent_decode(webkit_uri_scheme_request_get_path(request));
  std::optional<shell::Asset> asset;
  if (uri_host == shell::kLocalAssetHost && path && path->starts_with('/') && host)
    asset = host->on_asset_request(*path);
  if (!asset) return finish_empty(request, 404);
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  finish(request, 200, body, asset->mime_type.c_str(), {});
  g_bytes_unref(body);
}

// What a handler that threw still owes: a 500, unless the request was answered.
void app_request_failed(WebKitURISchemeRequest* request) {
  if (!answered(request)) finish_empty(request, 500);
}

// ---- ipc: page calls (page_call.cpp)

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  on_page_call(request, *static_cast<SchemeRoute*>(data));
}

// A handler run with a reference of its own to the request: the engine lets it go once it is
// answered, and a handler that throws after that must still find it alive to see so.
template <void (*Handler)(WebKitURISchemeRequest*, gpointer), void (*Failed)(WebKitURISchemeRequest*)>
void guarded(WebKitURISchemeRequest* request, gpointer data) {
  const auto keep = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  try {
    Handler(request, data);
  } catch (...) {
    core::report_exception("scheme handler", std::current_exception());
    Failed(request);
  }
}

}  // namespace

Transport::Transport(WindowOfView window_of_view)
    : endpoint_(new Endpoint{nullptr, std::move(window_of_view), make_call_key()}) {}

Transport::~Transport() {
  detach();
}

void Transport::attach(shell::BackendHost& host) {
  endpoint_->host = &host;
  WebKitWebContext* context = webkit_web_context_get_default();
  if (SchemeRoute* route = route_of(context)) {
    route->endpoint = endpoint_.get();
    return;
  }
  auto* route = new SchemeRoute{endpoint_.get()};
  g_object_set_qdata_full(G_OBJECT(context), scheme_route_quark(), route,
                          [](gpointer p) { delete static_cast<SchemeRoute*>(p); });
  const std::string app(shell::kAppScheme), ipc(shell::kIpcScheme);
  // A handler that throws still answers, once (see `guarded`).
  webkit_web_context_register_uri_scheme(context, app.c_str(),
                                         core::c_callback<guarded<on_app_request, app_request_failed>>, route, nullptr);
  webkit_web_context_register_uri_scheme(context, ipc.c_str(),
                                         core::c_callback<guarded<on_ipc_request, page_call_failed>>, route, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app.c_str());
  // Secure so https pages may call it; CORS-enabled so the answer's Allow-Origin is honoured.
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc.c_str());
}

void Transport::detach() {
  if (endpoint_->host == nullptr) return;  // never attached: the route is another's, or none
  SchemeRoute* route = route_of(webkit_web_context_get_default());
  if (route != nullptr && route->endpoint == endpoint_.get()) route->endpoint = nullptr;
}

std::string Transport::with_call_key(std::string script) const {
  return bridge::with_call_key(std::move(script), endpoint_->call_key);
}

}  // namespace gtk::bridge
