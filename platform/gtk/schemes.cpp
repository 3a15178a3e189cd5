// The web context's own schemes: `app` serves the embedded pages, `ipc` carries page calls to
// the shell and their answers back.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "shell/call_body.hpp"

#include "gtk/gtk_backend.hpp"

namespace gtk_backend {

namespace {

constexpr gsize kReadChunk = 64 * 1024;

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump();
}

std::optional<std::string> host_of(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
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
//
// Everything that costs nothing comes first, on the main thread: the caller, the command and the
// grant check, then the content type and declared length. Only a call that may go on has its body
// read, up to the cap, and only a small body is parsed here; a larger one is parsed on a worker.

enum class BodyKind { none, json, bytes };

// A call on its way in: the request, what the engine told us about the caller, and the body so far.
struct Call {
  GtkBackend* backend = nullptr;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> body_stream;
  shell::InvokeRequest invoke;
  BodyKind kind = BodyKind::none;
  std::vector<std::uint8_t> body;
  core::Result<nlohmann::json> parsed;  // filled by the worker for a large JSON body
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

void refuse(const Call& call, guint status, std::string_view text) {
  finish_json(call.request.get(), status, json_string(text), call.invoke.origin);
}

void dispatch(std::unique_ptr<Call> call) {
  const std::string& origin = call->invoke.origin;
  shell::BackendHost* host = call->backend->host();
  if (host == nullptr) return refuse(*call, 400, "the app is shutting down");

  // The answer may come from any thread, and exactly once: the request is handed over then, so
  // its last reference is always dropped on the main thread. An answer given on the main thread
  // goes out at once.
  auto pending = std::make_shared<Answer>();
  pending->request = std::move(call->request);
  pending->origin = origin;
  GtkBackend* backend = call->backend;
  shell::InvokeResponder responder([pending, backend](bool ok, std::string json) {
    if (backend->is_main_thread()) {
      finish_json(pending->request.get(), ok ? 200 : 400, json, pending->origin);
      pending->request = {};
      return;
    }
    auto* answer = new Answer{std::move(pending->request), pending->origin, ok, std::move(json)};
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_answer, answer, [](gpointer p) { delete static_cast<Answer*>(p); });
  });
  host->on_invoke(std::move(call->invoke), std::move(responder));
}

void on_parsed(GObject*, GAsyncResult* result, gpointer) {
  auto* task = G_TASK(result);
  auto call = std::make_unique<Call>(std::move(*static_cast<Call*>(g_task_get_task_data(task))));
  if (!call->parsed) return refuse(*call, 400, call->parsed.error());
  call->invoke.body = std::move(*call->parsed);
  dispatch(std::move(call));
}

// The whole body is in: turn it into the call's arguments.
void body_read(std::unique_ptr<Call> call) {
  switch (call->kind) {
    case BodyKind::bytes:
      call->invoke.body = std::move(call->body);
      return dispatch(std::move(call));
    case BodyKind::none:
      if (!call->body.empty()) return refuse(*call, 400, "unsupported content type");
      call->invoke.body = nlohmann::json::object();  // a call without arguments
      return dispatch(std::move(call));
    case BodyKind::json:
      break;
  }
  if (call->body.size() <= shell::kInlineParseMax) {
    auto parsed = shell::parse_call_json(call->body);
    if (!parsed) return refuse(*call, 400, parsed.error());
    call->invoke.body = std::move(*parsed);
    return dispatch(std::move(call));
  }
  GTask* task = g_task_new(nullptr, nullptr, on_parsed, nullptr);
  g_task_set_task_data(task, call.release(), [](gpointer p) { delete static_cast<Call*>(p); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto& c = *static_cast<Call*>(data);
    c.parsed = shell::parse_call_json(c.body);
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

// Appends what `stream` has ready without waiting. True when the body is complete, or when the
// call was answered (too large, read error); false when the rest must be waited for.
bool read_ready(std::unique_ptr<Call>& call, bool& answered) {
  auto* pollable = G_IS_POLLABLE_INPUT_STREAM(call->body_stream.get())
                       ? G_POLLABLE_INPUT_STREAM(call->body_stream.get())
                       : nullptr;
  if (pollable == nullptr || !g_pollable_input_stream_can_poll(pollable)) return false;
  std::vector<std::uint8_t>& body = call->body;
  std::uint8_t buffer[16 * 1024];
  for (;;) {
    // One byte over the cap tells a body at the cap from one above it.
    const std::size_t room = std::min(sizeof buffer, shell::kMaxCallBody + 1 - body.size());
    GError* error = nullptr;
    const gssize n = g_pollable_input_stream_read_nonblocking(pollable, buffer, room, nullptr, &error);
    if (n == 0) return true;
    if (n < 0) {
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        g_clear_error(&error);
        return false;
      }
      refuse(*call, 400, "cannot read the body: " + std::string(error ? error->message : "read failed"));
      g_clear_error(&error);
      return answered = true;
    }
    body.insert(body.end(), buffer, buffer + n);
    if (body.size() > shell::kMaxCallBody) {
      refuse(*call, 413, "body too large");
      return answered = true;
    }
  }
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (chunk == nullptr) {
    const std::string text = error ? error->message : "read failed";
    g_clear_error(&error);
    return refuse(*call, 400, "cannot read the body: " + text);
  }
  gsize size = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    g_bytes_unref(chunk);
    return body_read(std::move(call));
  }
  if (call->body.size() + size > shell::kMaxCallBody) {
    g_bytes_unref(chunk);
    return refuse(*call, 413, "body too large");
  }
  call->body.insert(call->body.end(), bytes, bytes + size);
  g_bytes_unref(chunk);
  GInputStream* stream = call->body_stream.get();
  g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, call.release());
}

void read_body(std::unique_ptr<Call> call) {
  bool answered = false;
  if (read_ready(call, answered)) {
    if (!answered) body_read(std::move(call));
    return;
  }
  GInputStream* stream = call->body_stream.get();
  g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk, call.release());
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
  shell::BackendHost* host = backend->host();
  if (host == nullptr) return finish_json(request, 400, json_string("the app is shutting down"), origin);

  auto call = std::make_unique<Call>();
  call->backend = backend;
  call->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  call->invoke.command = std::move(*command);
  call->invoke.window_label = window->label;
  call->invoke.webview_label = window->label;
  call->invoke.origin = origin;
  // The grant check needs no body, so a refused caller's body is never read.
  if (auto refusal = host->refuse_invoke(call->invoke)) return refuse(*call, 400, *refusal);

  const std::string media_type = media_type_of(headers);
  if (media_type == "application/json") call->kind = BodyKind::json;
  else if (media_type == "application/octet-stream") call->kind = BodyKind::bytes;
  else if (!media_type.empty()) return refuse(*call, 400, "unsupported content type");
  const goffset declared = headers ? soup_message_headers_get_content_length(headers) : 0;
  if (declared > static_cast<goffset>(shell::kMaxCallBody)) return refuse(*call, 413, "body too large");

  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);  // transfer full, or none
  if (stream == nullptr) return body_read(std::move(call));
  call->body_stream = GObjectPtr<GInputStream>::adopt(stream);
  read_body(std::move(call));
}

}  // namespace

void GtkBackend::setup_web_context() {
  context_ = webkit_web_context_get_default();
  // The default context lives for the whole process; its schemes can be registered only once.
  static bool registered = false;
  if (registered) return;
  registered = true;
  const std::string app(shell::kAppScheme), ipc(shell::kIpcScheme);
  webkit_web_context_register_uri_scheme(context_, app.c_str(), on_app_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, ipc.c_str(), on_ipc_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, app.c_str());
  // Secure so https pages may call it; CORS-enabled so the answer's Allow-Origin is honoured.
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc.c_str());
}

}  // namespace gtk_backend
