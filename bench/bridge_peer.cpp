// The reference for the bridge benchmarks: a minimal WebKitGTK browser window that answers page
// calls over the engine's script-message channel with a reply, the engine's fastest page-to-native
// path. It shows one address in one window of the given size, as our program does, and answers
// `window.webkit.messageHandlers.bench.postMessage({cmd, args})` with a status object of the same
// shape and size as ours.
//
//   bridge_peer URL [--size WIDTHxHEIGHT]      (default 1180x820, our main window's size)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kStatus =
    R"({"checking":false,"lastChecked":1765500000,"lastError":null,"ready":null,"updatesOn":true,"version":"0.1.4"})";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  // Read the command the way a handler must before answering it.
  JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
  char* name = jsc_value_to_string(cmd);
  if (std::string_view(name) == "update_status") {
    JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), kStatus);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  } else {
    webkit_script_message_reply_return_error_message(reply, "unknown command");
  }
  g_free(name);
  g_object_unref(cmd);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const char* url = nullptr;
  int width = 1180, height = 820;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return 2;
    } else {
      url = argv[i];
    }
  }
  if (url == nullptr) {
    std::fprintf(stderr, "usage: bridge_peer URL [--size WIDTHxHEIGHT]\n");
    return 2;
  }
  gtk_init(&argc, &argv);

  // The bench serves its page with a throwaway certificate.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(context),
                                                    WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bridge peer");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
