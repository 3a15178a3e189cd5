// The web context's own schemes: `app` serves the embedded pages, `ipc` carries page calls to
// the shell and their answers back.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "core/boundary.hpp"
#include "core/json_text.hpp"
#include "gtk/gtk_backend.hpp"

namespace gtk_backend {

namespace {

// Page calls carry small JSON or a file's bytes; anything larger is refused rather than buffered.
constexpr std::size_t kMaxBody = 64u * 1024 * 1024;
constexpr gsize kReadChunk = 64 * 1024;

std::string json_string(std::string_view text) {
  return core::json_text(std::string(text));
}

std::optional<std::string> host_of(const char* uri) {
  // Only the host is read here: a path whose escapes decode to bytes that are not UTF-8 must not
  // make the whole address unreadable.
  constexpr auto kFlags =
      static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT);
  GUri* parsed = g_uri_parse(uri, kFlags, nullptr);
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> host;
  if (const char* h = g_uri_get_host(parsed)) host = h;
  g_uri_unref(parsed);
  return host;
}

std::optional<std::string> percent_decode(const char* text) {
  char* decoded = g_uri_unescape_string(text, nullptr);
  if (decoded == nullptr) return std::nullopt;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

void finish(WebKitURISchemeRequest* request, guint status, GBytes* body, const char* content_type,
            const std::string& allow_origin) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // The page only sees headers that are in the header set.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (!allow_origin.empty()) soup_message_headers_replace(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes `headers`
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_json(WebKitURISchemeRequest* request, guint status, const std::string& json, const std::string& origin) {
  GBytes* body = g_bytes_new(json.data(), json.size());
  finish(request, status, body, "application/json", origin);
  g_bytes_unref(body);
}

// ---- app: embedded pages

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const auto host = host_of(webkit_uri_scheme_request_get_uri(request));
  const auto path = percent_decode(webkit_uri_scheme_request_get_path(request));
  std::optional<shell::Asset> asset;
  if (host == shell::kLocalAssetHost && path && path->starts_with('/') && backend->host())
    asset = backend->host()->on_asset_request(*path);
  if (!asset) {
    GBytes* empty = g_bytes_new(nullptr, 0);
    finish(request, 404, empty, "text/plain", {});
    g_bytes_unref(empty);
    return;
  }
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  finish(request, 200, body, asset->mime_type.c_str(), {});
  g_bytes_unref(body);
}

// ---- ipc: page calls

// A call on its way in: the request, what the engine told us about the caller, and the body so far.
struct Call {
  GtkBackend* backend = nullptr;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> body_stream;
  shell::InvokeRequest invoke;
  std::string media_type;
  std::vector<std::uint8_t> body;
};

// One answer on its way back to the main thread.
struct Answer {
  GObjectPtr<WebKitURISchemeRequest> request;
  std::string origin;
  bool ok = false;
  std::string json;
};

gboolean deliver_answer(gpointer data) {
  auto& a = *static_cast<Answer*>(data);
  finish_json(a.request.get(), a.ok ? 200 : 400, a.json, a.origin);
  return G_SOURCE_REMOVE;
}

std::string media_type_of(SoupMessageHeaders* headers) {
  const char* value = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  std::string type = value ? value : "";
  type = type.substr(0, type.find(';'));
  std::erase_if(type, [](unsigned char c) { return std::isspace(c); });
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type;
}

void dispatch(std::unique_ptr<Call> call) {
  const std::string& origin = call->invoke.origin;
  if (call->media_type == "application/octet-stream") {
    call->invoke.body = std::move(call->body);
  } else if (call->media_type == "application/json") {
    auto parsed = nlohmann::json::parse(call->body.begin(), call->body.end(), nullptr, false);
    if (parsed.is_discarded()) return finish_json(call->request.get(), 400, json_string("invalid JSON body"), origin);
    call->invoke.body = std::move(parsed);
  } else if (call->media_type.empty() && call->body.empty()) {
    call->invoke.body = nlohmann::json::object();  // a call without arguments
  } else {
    return finish_json(call->request.get(), 400, json_string("unsupported content type"), origin);
  }
  shell::BackendHost* host = call->backend->host();
  if (host == nullptr) return finish_json(call->request.get(), 400, json_string("the app is shutting down"), origin);

  // The answer may come from any thread, and exactly once: the request is handed over then, so
  // its last reference is always dropped on the main thread.
  auto pending = std::make_shared<Answer>();
  pending->request = std::move(call->request);
  pending->origin = origin;
  shell::InvokeResponder responder([pending](bool ok, std::string json) {
    auto* answer = new Answer{std::move(pending->request), pending->origin, ok, std::move(json)};
    g_idle_add_full(G_PRIORITY_DEFAULT, core::c_callback<deliver_answer>, answer,
                    [](gpointer p) { delete static_cast<Answer*>(p); });
  });
  host->on_invoke(std::move(call->invoke), std::move(responder));
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (chunk == nullptr) {
    const std::string text = error ? error->message : "read failed";
    g_clear_error(&error);
    return finish_json(call->request.get(), 400, json_string("cannot read the body: " + text), call->invoke.origin);
  }
  gsize size = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    g_bytes_unref(chunk);
    return dispatch(std::move(call));
  }
  if (call->body.size() + size > kMaxBody) {
    g_bytes_unref(chunk);
    return finish_json(call->request.get(), 413, json_string("body too large"), call->invoke.origin);
  }
  call->body.insert(call->body.end(), bytes, bytes + size);
  g_bytes_unref(chunk);
  GInputStream* stream = call->body_stream.get();
  g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr, core::c_callback<on_body_chunk>,
                                  call.release());
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // The engine sets Origin to the calling frame's origin; the page can't forge it.
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin_header == nullptr || *origin_header == '\0')
    return finish_json(request, 403, json_string("missing origin"), {});
  const std::string origin = origin_header;

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST")
    return finish_json(request, 405, json_string("page calls are POST requests"), origin);
  if (host_of(webkit_uri_scheme_request_get_uri(request)) != shell::kLocalAssetHost)
    return finish_json(request, 404, json_string("unknown host"), origin);

  const char* path = webkit_uri_scheme_request_get_path(request);
  auto command = path && *path == '/' ? percent_decode(path + 1) : std::nullopt;
  if (!command || command->empty()) return finish_json(request, 400, json_string("invalid command"), origin);

  const Window* window = backend->find_by_view(webkit_uri_scheme_request_get_web_view(request));
  if (window == nullptr) return finish_json(request, 403, json_string("calls from this view are not accepted"), origin);

  auto call = std::make_unique<Call>();
  call->backend = backend;
  call->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  call->invoke.command = std::move(*command);
  call->invoke.window_label = window->label;
  call->invoke.webview_label = window->label;
  call->invoke.origin = origin;
  call->media_type = media_type_of(headers);

  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);  // transfer full, or none
  if (stream == nullptr) return dispatch(std::move(call));
  call->body_stream = GObjectPtr<GInputStream>::adopt(stream);
  g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr, core::c_callback<on_body_chunk>,
                                  call.release());
}

// Answers an asset request whose handler threw; it had not answered yet, as that is its last step.
void app_request_failed(WebKitURISchemeRequest* request, gpointer) {
  GBytes* empty = g_bytes_new(nullptr, 0);
  finish(request, 500, empty, "text/plain", {});
  g_bytes_unref(empty);
}

}  // namespace

void GtkBackend::setup_web_context() {
  context_ = webkit_web_context_get_default();
  // The default context lives for the whole process; its schemes can be registered only once.
  static bool registered = false;
  if (registered) return;
  registered = true;
  const std::string app(shell::kAppScheme), ipc(shell::kIpcScheme);
  // A page call is always answered by its responder, even when a handler throws: no second answer.
  webkit_web_context_register_uri_scheme(context_, app.c_str(), core::c_callback<on_app_request, app_request_failed>,
                                         this, nullptr);
  webkit_web_context_register_uri_scheme(context_, ipc.c_str(), core::c_callback<on_ipc_request>, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, app.c_str());
  // Secure so https pages may call it; CORS-enabled so the answer's Allow-Origin is honoured.
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc.c_str());
}

}  // namespace gtk_backend
