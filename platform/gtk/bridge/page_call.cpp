// Page calls on the `ipc` scheme.
#include "gtk/bridge/page_call.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "core/boundary.hpp"
#include "shell/call_body.hpp"

#include "gtk/bridge/call_key.hpp"
#include "gtk/bridge/scheme_request.hpp"
#include "gtk/gobject_ptr.hpp"

namespace gtk::bridge {

namespace {

// Everything that costs nothing comes first, on the main thread: the caller, the command and the
// grant check, then the content type and declared length. Only a call that may go on has its body
// read, and the main thread reads and parses at most a small one; the rest of a larger body is
// read, capped and parsed on a worker, so no body costs the main thread more than a small one.

enum class BodyKind { none, json, bytes };

// A call on its way in: the request, what the engine told us about the caller, and the body so far.
// It answers the request until it hands it to a responder: a call that ends unanswered (a step
// threw) gets a 500.
struct Call {
  Call() = default;
  Call(Call&&) = default;
  Call& operator=(Call&&) = delete;
  ~Call();

  SchemeRoute* route = nullptr;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> body_stream;
  shell::InvokeRequest invoke;
  BodyKind kind = BodyKind::none;
  std::vector<std::uint8_t> body;
  // Set by the worker: a refusal (status and text), or the parsed JSON body.
  std::optional<std::pair<guint, std::string>> failure;
  core::Result<nlohmann::json> parsed;
};

// One answer on its way back to the main thread.
struct Answer {
  GObjectPtr<WebKitURISchemeRequest> request;
  std::string origin;
  bool ok = false;
  std::string json;
};

void answer_failed_call(WebKitURISchemeRequest* request, const std::string& origin) {
  if (!answered(request)) finish_json(request, 500, json_string("internal error"), origin);
}

Call::~Call() {
  if (!request) return;
  try {
    answer_failed_call(request.get(), invoke.origin);
  } catch (...) {  // a destructor must not throw
    core::report_exception("unanswered call", std::current_exception());
  }
}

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
  shell::BackendHost* host = running_host(*call->route);
  if (host == nullptr) return refuse(*call, 400, "the app is shutting down");

  // The answer may come from any thread, and exactly once: the request is handed over then, so
  // its last reference is always dropped on the main thread. An answer given on the main thread
  // goes out at once.
  auto pending = std::make_shared<Answer>();
  pending->request = std::move(call->request);
  pending->origin = origin;
  shell::InvokeResponder responder([pending](bool ok, std::string json) {
    if (g_main_context_is_owner(g_main_context_default())) {
      finish_json(pending->request.get(), ok ? 200 : 400, json, pending->origin);
      pending->request = {};
      return;
    }
    auto* answer = new Answer{std::move(pending->request), pending->origin, ok, std::move(json)};
    g_idle_add_full(G_PRIORITY_DEFAULT, core::c_callback<deliver_answer>, answer,
                    [](gpointer p) { delete static_cast<Answer*>(p); });
  });
  host->on_invoke(std::move(call->invoke), std::move(responder));
}

// The whole body is in (and, when the worker read it, parsed): turn it into the call's arguments.
void body_read(std::unique_ptr<Call> call, bool parsed) {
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
  if (!parsed) call->parsed = shell::parse_call_json(call->body);
  if (!call->parsed) return refuse(*call, 400, call->parsed.error());
  call->invoke.body = std::move(*call->parsed);
  dispatch(std::move(call));
}

// On a worker: the rest of the body, up to one byte over the cap (which tells a body at the cap
// from one above it), then the parse of a JSON body.
void read_rest(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto& call = *static_cast<Call*>(data);
  std::vector<std::uint8_t>& body = call.body;
  for (;;) {
    const std::size_t used = body.size();
    const std::size_t room = std::min<std::size_t>(64 * 1024, shell::kMaxCallBody + 1 - used);
    body.resize(used + room);
    GError* error = nullptr;
    const gssize n = g_input_stream_read(call.body_stream.get(), body.data() + used, room, nullptr, &error);
    body.resize(used + static_cast<std::size_t>(std::max<gssize>(n, 0)));
    if (n < 0) {
      call.failure = {400, "cannot read the body: " + std::string(error ? error->message : "read failed")};
      g_clear_error(&error);
      break;
    }
    if (body.size() > shell::kMaxCallBody) {
      call.failure = {413, "body too large"};
      break;
    }
    if (n == 0) {
      if (call.kind == BodyKind::json) call.parsed = shell::parse_call_json(body);
      break;
    }
  }
  g_task_return_boolean(task, TRUE);
}

// What the worker answers when reading threw: the call is refused rather than left unanswered.
void rest_failed(GTask* task, gpointer, gpointer data, GCancellable*) {
  static_cast<Call*>(data)->failure = {500, "cannot read the body"};
  g_task_return_boolean(task, TRUE);
}

void on_rest_read(GObject*, GAsyncResult* result, gpointer) {
  // The worker is done with the call: it comes back whole, and goes on here.
  auto call = std::make_unique<Call>(std::move(*static_cast<Call*>(g_task_get_task_data(G_TASK(result)))));
  if (call->failure) return refuse(*call, call->failure->first, call->failure->second);
  body_read(std::move(call), true);
}

// Answers here, on the main thread, a call that never left the task because taking it out threw.
void rest_read_failed(GObject*, GAsyncResult* result, gpointer) {
  auto& call = *static_cast<Call*>(g_task_get_task_data(G_TASK(result)));
  if (!call.request) return;
  answer_failed_call(call.request.get(), call.invoke.origin);
  call.request = {};
}

enum class Ready { complete, more, answered };

// Appends what the stream has ready without waiting, up to a small body's size.
Ready read_ready(Call& call) {
  auto* pollable = G_IS_POLLABLE_INPUT_STREAM(call.body_stream.get())
                       ? G_POLLABLE_INPUT_STREAM(call.body_stream.get())
                       : nullptr;
  if (pollable == nullptr || !g_pollable_input_stream_can_poll(pollable)) return Ready::more;
  std::uint8_t buffer[shell::kInlineParseMax + 1];
  std::size_t have = 0;
  Ready ready = Ready::more;
  while (have < sizeof buffer) {
    GError* error = nullptr;
    const gssize n =
        g_pollable_input_stream_read_nonblocking(pollable, buffer + have, sizeof buffer - have, nullptr, &error);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      ready = Ready::complete;
    } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      refuse(call, 400, "cannot read the body: " + std::string(error ? error->message : "read failed"));
      ready = Ready::answered;
    }
    g_clear_error(&error);
    break;
  }
  call.body.assign(buffer, buffer + have);
  return ready;
}

void read_body(std::unique_ptr<Call> call) {
  switch (read_ready(*call)) {
    case Ready::complete:
      return body_read(std::move(call), false);
    case Ready::answered:
      return;
    case Ready::more:
      break;
  }
  GTask* task = g_task_new(nullptr, nullptr, core::c_callback<on_rest_read, rest_read_failed>, nullptr);
  g_task_set_task_data(task, call.release(), [](gpointer p) { delete static_cast<Call*>(p); });
  g_task_run_in_thread(task, core::c_callback<read_rest, rest_failed>);
  g_object_unref(task);
}

}  // namespace

void on_page_call(WebKitURISchemeRequest* request, SchemeRoute& route) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);

  // The engine sets Origin to the calling frame's origin; the page can't forge it.
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin_header == nullptr || *origin_header == '\0')
    return finish_json(request, 403, json_string("missing origin"), {});
  const std::string origin = origin_header;
  if (address_too_long(request)) return finish_json(request, 414, json_string("address too long"), origin);

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST")
    return finish_json(request, 405, json_string("page calls are POST requests"), origin);
  if (host_of(webkit_uri_scheme_request_get_uri(request)) != shell::kLocalAssetHost)
    return finish_json(request, 404, json_string("unknown host"), origin);

  const char* path = webkit_uri_scheme_request_get_path(request);
  auto command = path && *path == '/' ? percent_decode(path + 1) : std::nullopt;
  if (!command || command->empty()) return finish_json(request, 400, json_string("invalid command"), origin);

  shell::BackendHost* host = running_host(route);
  if (host == nullptr) return finish_json(request, 400, json_string("the app is shutting down"), origin);
  auto window = route.endpoint->window_of_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window) return finish_json(request, 403, json_string("calls from this view are not accepted"), origin);

  auto call = std::make_unique<Call>();
  call->route = &route;
  call->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  call->invoke.command = std::move(*command);
  call->invoke.window_label = *window;
  call->invoke.webview_label = std::move(*window);
  call->invoke.origin = origin;
  // The grant check needs no body, so a refused caller's body is never read.
  if (auto refusal = host->refuse_invoke(call->invoke)) return refuse(*call, 400, *refusal);
  // The engine ends the whole process when a body that holds a Blob is read here, and nothing in
  // the request tells such a body apart. The page's bridge sends only text and bytes, and shows it
  // with the key only it was given: any other caller's body is never touched.
  const char* key = soup_message_headers_get_one(headers, kCallKeyHeader);
  if (key == nullptr || key != route.endpoint->call_key) return refuse(*call, 400, "unsupported request body");

  const std::string media_type = media_type_of(headers);
  if (media_type == "application/json") call->kind = BodyKind::json;
  else if (media_type == "application/octet-stream") call->kind = BodyKind::bytes;
  else if (!media_type.empty()) return refuse(*call, 400, "unsupported content type");
  const goffset declared = headers ? soup_message_headers_get_content_length(headers) : 0;
  if (declared > static_cast<goffset>(shell::kMaxCallBody)) return refuse(*call, 413, "body too large");

  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);  // transfer full, or none
  if (stream == nullptr) return body_read(std::move(call), false);
  call->body_stream = GObjectPtr<GInputStream>::adopt(stream);
  read_body(std::move(call));
}

void page_call_failed(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  answer_failed_call(request, origin ? origin : "");
}

}  // namespace gtk::bridge
