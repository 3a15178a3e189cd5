// The reference program of the benchmarks: a minimal WebKitGTK browser window. It shows one address
// in one window of the given size, as our program does, and answers the page's `update_status`
// call over one channel, chosen with --channel:
//
//   scheme   a plain custom-scheme handler (`peer:`), answering a POST from a memory stream with the
//            same headers as ours: the same mechanism as our bridge, without its checks
//   message  the engine's script-message channel with a reply, the fastest page-to-native path
//            (it carries no caller identity)
//   empty    the script-message channel, replied to at once with nothing: the engine's floor
//
// The answer is the status text given with --answer (the bench passes ours, so both sides send the
// same bytes). --trust CERT trusts the bench server's certificate for localhost the way our test
// build does (without it, TLS errors are ignored). --trace writes the start-up trace points our
// test build writes.
//
//   bridge_peer URL [--size WIDTHxHEIGHT] [--channel scheme|message|empty] [--answer JSON] [--trust CERT]
//               [--trace]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

std::string answer =
    R"({"checking":false,"lastChecked":1765500000,"lastError":null,"ready":null,"updatesOn":true,"version":"0.1.4"})";
bool tracing = false;

void trace(const char* name) {
  if (!tracing) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "startup-trace %lld %s\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
               name);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  // Read the command the way a handler must before answering it.
  JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
  char* name = jsc_value_to_string(cmd);
  if (std::string_view(name) == "update_status") {
    JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  } else {
    webkit_script_message_reply_return_error_message(reply, "unknown command");
  }
  g_free(name);
  g_object_unref(cmd);
  return TRUE;
}

gboolean on_empty_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  // What any handler reads before answering: the method, the caller's origin and the command.
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
  const bool known = std::strcmp(webkit_uri_scheme_request_get_http_method(request), "POST") == 0 &&
                     std::string_view(webkit_uri_scheme_request_get_path(request)) == "/update_status";
  static const char unknown[] = "\"unknown command\"";
  GBytes* body = known ? g_bytes_new_static(answer.data(), answer.size()) : g_bytes_new_static(unknown, sizeof unknown - 1);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, known ? 200 : 400, nullptr);
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(out, "Content-Type", "application/json");
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  soup_message_headers_replace(out, "Access-Control-Allow-Origin", origin ? origin : "null");
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) trace("navigation decision");
  return FALSE;  // the engine's default
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = nullptr;
  std::string_view channel = "message";
  const char* trusted = nullptr;
  int width = 1180, height = 820;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return 2;
    } else if (std::strcmp(argv[i], "--channel") == 0 && i + 1 < argc) {
      channel = argv[++i];
    } else if (std::strcmp(argv[i], "--answer") == 0 && i + 1 < argc) {
      answer = argv[++i];
    } else if (std::strcmp(argv[i], "--trust") == 0 && i + 1 < argc) {
      trusted = argv[++i];
    } else if (std::strcmp(argv[i], "--trace") == 0) {
      tracing = true;
    } else {
      url = argv[i];
    }
  }
  if (url == nullptr || (channel != "scheme" && channel != "message" && channel != "empty")) {
    std::fprintf(stderr,
                 "usage: bridge_peer URL [--size WIDTHxHEIGHT] [--channel scheme|message|empty] [--answer JSON] "
                 "[--trust CERT] [--trace]\n");
    return 2;
  }
  trace("main");
  gtk_init(&argc, &argv);
  trace("gtk initialised");

  // The bench serves its page with a throwaway certificate.
  WebKitWebContext* context = webkit_web_context_get_default();
  if (trusted != nullptr) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(trusted, &error);
    if (certificate == nullptr) {
      std::fprintf(stderr, "bridge_peer: %s\n", error->message);
      return 2;
    }
    for (const char* host : {"localhost", "127.0.0.1"})
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
    g_object_unref(certificate);
  } else {
    webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(context),
                                                      WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (channel == "scheme") {
    webkit_web_context_register_uri_scheme(context, "peer", on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "peer");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "peer");
  } else {
    g_signal_connect(content, "script-message-with-reply-received::bench",
                     G_CALLBACK(channel == "empty" ? on_empty_message : on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  }
  trace("web context ready");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bridge peer");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  if (tracing) g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  trace("main window created");
  gtk_main();
  return 0;
}
