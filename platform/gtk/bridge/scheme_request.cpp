#include "gtk/bridge/scheme_request.hpp"

#include <cstring>

#include <libsoup/soup.h>

#include "core/json_text.hpp"
#include "gtk/bridge/ready_stream.hpp"

namespace gtk::bridge {

namespace {

// Marks a request once its answer is out, so a handler that throws never answers it twice.
GQuark answered_quark() {
  return g_quark_from_static_string("quelto-answered");
}

}  // namespace

bool address_too_long(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  return uri == nullptr || strnlen(uri, kMaxAddress + 1) > kMaxAddress;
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

std::string json_string(std::string_view text) {
  return core::json_text(std::string(text));
}

bool answered(WebKitURISchemeRequest* request) {
  return g_object_get_qdata(G_OBJECT(request), answered_quark()) != nullptr;
}

void finish(WebKitURISchemeRequest* request, guint status, GBytes* body, const char* content_type,
            const std::string& allow_origin) {
  g_object_set_qdata(G_OBJECT(request), answered_quark(), GINT_TO_POINTER(1));
  GInputStream* stream = ready_input_stream_new(body);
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
  ready_stream_flush(stream);  // the engine's first read is pending now; a short answer ends here
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_json(WebKitURISchemeRequest* request, guint status, const std::string& json, const std::string& origin) {
  GBytes* body = g_bytes_new(json.data(), json.size());
  finish(request, status, body, "application/json", origin);
  g_bytes_unref(body);
}

void finish_empty(WebKitURISchemeRequest* request, guint status) {
  GBytes* empty = g_bytes_new(nullptr, 0);
  finish(request, status, empty, "text/plain", {});
  g_bytes_unref(empty);
}

}  // namespace gtk::bridge
