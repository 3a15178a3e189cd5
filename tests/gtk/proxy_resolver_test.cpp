// The updater's requests go through the proxy that the desktop's resolver names (GIO's GProxyResolver),
// handed to the HTTP client through the proxy seam.
#include "gtk/services/proxy_resolver.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "updater/http_client.hpp"

namespace {

// A stand-in proxy on loopback: takes one request, keeps its head and answers it itself.
class LoopbackProxy {
 public:
  LoopbackProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Joins the serving thread first: the head is complete once it has answered.
  std::string head() {
    if (thread_.joinable()) thread_.join();
    return head_;
  }

 private:
  void serve() {
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    while (head_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      head_.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string answer = head_.starts_with("CONNECT ")
                                   ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                   : "HTTP/1.1 200 OK\r\nContent-Length: 14\r\nConnection: close\r\n\r\nfrom the proxy";
    (void)!::write(client, answer.data(), answer.size());
    ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
};

// One GET through a client whose proxy comes from `resolver`, with the GLib main loop running here (where
// GIO answers) and the asio runtime on a thread of its own.
core::Result<updater::HttpResponse> get_through(GProxyResolver* resolver, const std::string& url,
                                                std::chrono::milliseconds lookup_wait = std::chrono::seconds(20)) {
  asio::io_context io;
  updater::HttpOptions options;
  options.proxy_lookup = gtk::services::gio_proxy_lookup(resolver, lookup_wait);
  auto client = std::make_shared<updater::HttpClient>(io, options);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<core::Result<updater::HttpResponse>> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result = co_await client->get(url, "application/json", 1 << 20);
        client->shut_down();
        g_main_loop_quit(loop);
      },
      asio::detached);
  std::thread runtime([&] { io.run(); });
  g_main_loop_run(loop);
  runtime.join();
  g_main_loop_unref(loop);
  return std::move(*result);
}

// A resolver that never answers, not even when cancelled (a hung proxy script), until `release`.
struct SilentResolver {
  GObject parent;
};
struct SilentResolverClass {
  GObjectClass parent;
};
GTask* held_lookup = nullptr;
void silent_resolver_iface_init(GProxyResolverInterface* iface) {
  iface->is_supported = [](GProxyResolver*) -> gboolean { return TRUE; };
  iface->lookup = [](GProxyResolver*, const gchar*, GCancellable*, GError** error) -> gchar** {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "silent");
    return nullptr;
  };
  iface->lookup_async = [](GProxyResolver* self, const gchar*, GCancellable*, GAsyncReadyCallback callback,
                           gpointer data) { held_lookup = g_task_new(self, nullptr, callback, data); };
  iface->lookup_finish = [](GProxyResolver*, GAsyncResult* result, GError** error) -> gchar** {
    return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
  };
}
G_DEFINE_TYPE_WITH_CODE(SilentResolver, silent_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, silent_resolver_iface_init))
void silent_resolver_class_init(SilentResolverClass*) {}
void silent_resolver_init(SilentResolver*) {}

TEST(ProxyResolver, RequestsGoThroughTheProxyTheResolverNames) {
  // The environment's proxy settings must not be what routes these requests.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
  {
    LoopbackProxy proxy;
    GProxyResolver* resolver = g_simple_proxy_resolver_new(proxy.url().c_str(), nullptr);
    // Nothing listens on port 9: only the proxy can answer.
    auto response = get_through(resolver, "http://127.0.0.1:9/desktop/latest.json");
    g_object_unref(resolver);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "from the proxy");
    EXPECT_TRUE(proxy.head().starts_with("GET http://127.0.0.1:9/desktop/latest.json HTTP/1.1\r\n")) << proxy.head();
  }
  {
    // An https address is tunnelled: the proxy is asked to connect to the server.
    LoopbackProxy proxy;
    GProxyResolver* resolver = g_simple_proxy_resolver_new(proxy.url().c_str(), nullptr);
    auto response = get_through(resolver, "https://127.0.0.1:9/archive.tar.gz");
    g_object_unref(resolver);
    EXPECT_FALSE(response);
    EXPECT_TRUE(proxy.head().starts_with("CONNECT 127.0.0.1:9 HTTP/1.1\r\n")) << proxy.head();
  }
}

TEST(ProxyResolver, AResolverThatNeverAnswersDoesNotHoldTheRequest) {
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) ::unsetenv(name);
  // No proxy after the wait: the request goes out directly, to the loopback server.
  LoopbackProxy server;
  auto* resolver = G_PROXY_RESOLVER(g_object_new(silent_resolver_get_type(), nullptr));
  const auto started = std::chrono::steady_clock::now();
  auto response = get_through(resolver, server.url() + "/desktop/latest.json", std::chrono::milliseconds(200));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(response) << response.error();
  EXPECT_TRUE(server.head().starts_with("GET /desktop/latest.json HTTP/1.1\r\n")) << server.head();
  // The resolver answers at last: nothing is answered twice, and the lookup is let go.
  ASSERT_NE(held_lookup, nullptr);
  g_task_return_new_error(held_lookup, G_IO_ERROR, G_IO_ERROR_CANCELLED, "late");
  g_object_unref(std::exchange(held_lookup, nullptr));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(resolver);
}

TEST(ProxyResolver, CurlProxyForGiosAnswer) {
  struct Case {
    std::vector<const gchar*> proxies;
    std::string curl;
  } cases[] = {
      {{"direct://", nullptr}, ""},
      {{nullptr}, ""},
      {{"http://proxy.lan:3128", "direct://", nullptr}, "http://proxy.lan:3128"},
      {{"socks://proxy.lan:1080", nullptr}, "socks5h://proxy.lan:1080"},
      {{"socks5://p:1", nullptr}, "socks5://p:1"},
      {{"ftp://p:21", "https://p:443", nullptr}, "https://p:443"},
      {{"direct://", "http://p:1", nullptr}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk::services::curl_proxy_for(c.proxies.data()), c.curl);
}

}  // namespace
