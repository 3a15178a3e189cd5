// libcurl's multi interface driven by asio: curl names the sockets and the timeout it waits for,
// asio waits for them, and every curl call happens under one mutex.
#include "updater/http_client.hpp"

#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace updater {

namespace {

std::string sending_error(const std::string& url) {
  return "error sending request for url (" + url + ")";
}
std::string redirect_error(const std::string& url) {
  return "error following redirect for url (" + url + ")";
}
std::string body_error(const std::string& url) {
  return "request or response body error for url (" + url + ")";
}
std::string builder_error(const std::string& url) {
  return "builder error for url (" + url + ")";
}
std::string too_large_error(const std::string& url, std::size_t max_body) {
  return "response body larger than " + std::to_string(max_body) + " bytes for url (" + url + ")";
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The URL's scheme in lower case when curl can parse it and it is http or https, else empty.
std::string usable_scheme(const std::string& url) {
  if (url.find_first_of("\r\n") != std::string::npos) return {};
  CURLU* parsed = curl_url();
  if (!parsed) return {};
  std::string scheme;
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
    if (std::strcmp(part, "http") == 0 || std::strcmp(part, "https") == 0) scheme = part;
  }
  curl_free(part);
  curl_url_cleanup(parsed);
  return scheme;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// One request: its curl handle, what has arrived so far and how to resume the waiting coroutine.
struct Transfer {
  std::string url;
  std::string proxy;  // empty: libcurl's own choice
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpResponse response;
  // Tells a failure in the body (the final response's headers are in) from one before it.
  long block_status = 0;
  bool block_has_location = false;
  bool in_body = false;
  bool reserved = false;
  std::size_t max_body = 0;
  bool too_large = false;  // the body went, or was claimed to go, past max_body
  std::move_only_function<void(core::Result<HttpResponse>)> complete;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

bool is_blank_line(std::string_view line) {
  return line == "\r\n" || line == "\n";
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a 1xx or a redirect): what came before is not the body we return.
    t->block_status = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4)
      for (char c : line.substr(space + 1, 3))
        t->block_status = c >= '0' && c <= '9' ? t->block_status * 10 + (c - '0') : -1000;
    t->block_has_location = false;
    t->in_body = false;
    t->reserved = false;
    t->response.body = {};
  } else if (line.size() > 9 && curl_strnequal(line.data(), "location:", 9)) {
    t->block_has_location = true;
  } else if (is_blank_line(line)) {
    bool interim = t->block_status / 100 == 1;
    bool followed = t->block_status / 100 == 3 && t->block_has_location;
    t->in_body = !interim && !followed;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  auto& body = t->response.body;
  if (!t->reserved) {
    t->reserved = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      // A claimed length past the cap fails now; nothing of it is reserved.
      if (static_cast<std::uint64_t>(length) > t->max_body) {
        t->too_large = true;
        return 0;
      }
      // A length we cannot hold fails at the append below; C code must not see an exception.
      // No huge-page advice: where the kernel compacts memory for it on first touch, that stalls the
      // download more than the page faults it spares.
      try {
        body.reserve(static_cast<size_t>(length));
      } catch (...) {
      }
    }
  }
  // Whatever the server claimed, the bytes that arrive are counted too.
  if (n > t->max_body - body.size()) {
    t->too_large = true;
    return 0;  // curl fails the transfer with a write error
  }
  try {
    body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(data),
                reinterpret_cast<const std::uint8_t*>(data) + n);
  } catch (...) {
    return 0;  // curl fails the transfer with a write error
  }
  return n;
}

}  // namespace

class HttpClient::Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(asio::io_context& io, HttpOptions options) : io_(io), options_(std::move(options)), timer_(io) {
    init_curl_once();
    multi_ = curl_multi_init();
    if (multi_) {
      curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
      curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
      curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
      curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
  }

  ~Engine() {
    // Normally shut_down() ran already; this covers a client whose runtime never ran.
    std::lock_guard lock(mutex_);
    tear_down(false);
  }

  static asio::awaitable<core::Result<HttpResponse>> get(std::shared_ptr<Engine> self, std::string url,
                                                         std::string accept, std::size_t max_body) {
    std::string scheme = usable_scheme(url);
    if (scheme.empty() || has_line_break(accept)) co_return core::error(builder_error(url));
    auto transfer = std::make_unique<Transfer>();
    if (self->options_.proxy_lookup) {
      auto lookup = self->proxy_for(url);
      transfer->proxy = co_await std::move(lookup);
    }
    transfer->url = std::move(url);
    transfer->max_body = max_body;
    // A named operation: g++ 12 destroys a capturing lambda inside a co_await operand twice.
    auto operation = self->request(std::move(transfer), std::move(scheme), std::move(accept));
    auto result = co_await std::move(operation);
    co_return result;
  }

  // Fails the requests still running and closes every connection. From any thread.
  void shut_down() {
    std::lock_guard lock(mutex_);
    tear_down(true);
  }

 private:
  // A socket curl asked us to watch. The descriptor never owns the fd: curl closes its sockets.
  struct Socket {
    Socket(asio::io_context& io, curl_socket_t fd) : descriptor(io), fd(fd) {}
    ~Socket() {
      if (descriptor.is_open()) descriptor.release();
    }
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int what = CURL_POLL_NONE;
    bool read_waiting = false;
    bool write_waiting = false;
    bool kick_posted = false;
    bool gone = false;
  };

  // The desktop's answer for `url`, waited for without holding the thread.
  asio::awaitable<std::string> proxy_for(std::string url) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::string)>(
        [self = shared_from_this()](auto handler, std::string url) {
          auto work = asio::prefer(asio::get_associated_executor(handler, self->io_.get_executor()),
                                   asio::execution::outstanding_work.tracked);
          auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
          self->options_.proxy_lookup(url, [waiting, work](std::string proxy) {
            asio::post(work, [waiting, proxy = std::move(proxy)]() mutable { std::move(*waiting)(std::move(proxy)); });
          });
        },
        asio::use_awaitable, std::move(url));
  }

  asio::awaitable<core::Result<HttpResponse>> request(std::unique_ptr<Transfer> transfer, std::string scheme,
                                                      std::string accept) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(core::Result<HttpResponse>)>(
        [self = shared_from_this()](auto handler, std::unique_ptr<Transfer> t, std::string scheme, std::string accept) {
          auto work = asio::prefer(asio::get_associated_executor(handler, self->io_.get_executor()),
                                   asio::execution::outstanding_work.tracked);
          // Resume the coroutine on its own executor, never inside a curl call.
          t->complete = [handler = std::move(handler), work](core::Result<HttpResponse> result) mutable {
            asio::post(work, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          };
          self->add(std::move(t), scheme, accept);
        },
        asio::use_awaitable, std::move(transfer), std::move(scheme), std::move(accept));
  }

  void add(std::unique_ptr<Transfer> t, const std::string& scheme, const std::string& accept) {
    std::lock_guard lock(mutex_);
    if (closed_ || !multi_) return t->complete(core::error(sending_error(t->url)));
    if (!configure(*t, scheme, accept)) return t->complete(core::error(builder_error(t->url)));
    if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) return t->complete(core::error(sending_error(t->url)));
    // Adding set a zero timeout through on_timer; that timer starts the transfer.
    CURL* easy = t->easy;
    transfers_.emplace(easy, std::move(t));
  }

  bool configure(Transfer& t, const std::string& scheme, const std::string& accept) {
    if (has_line_break(options_.user_agent)) return false;
    t.easy = curl_easy_init();
    if (!t.easy) return false;
    t.headers = curl_slist_append(nullptr, ("Accept: " + accept).c_str());
    if (!t.headers) return false;
    auto stall = static_cast<long>(options_.stall_timeout.count());
    // Never follow an https address down to plain http.
    const char* redirect_protocols = scheme == "https" ? "https" : "http,https";
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(t.easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, t.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    // The feed and archive requests are HTTP/1.1, never a version libcurl would negotiate on its own.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, options_.max_redirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) set(CURLOPT_CAINFO, options_.ca_file.c_str());
    if (!t.proxy.empty()) set(CURLOPT_PROXY, t.proxy.c_str());
    set(CURLOPT_TIMEOUT, 0L);
    set(CURLOPT_CONNECTTIMEOUT, stall);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, stall);
    set(CURLOPT_NOSIGNAL, 1L);
    // Fewer, larger appends to the body.
    set(CURLOPT_BUFFERSIZE, 256L * 1024L);
    // A proxy's CONNECT response is not the server's: keep it out of on_header.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Removing a request mid-lookup must not wait for the resolver thread.
    set(CURLOPT_QUICK_EXIT, 1L);
    if (!options_.user_agent.empty()) set(CURLOPT_USERAGENT, options_.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, t.headers);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_PRIVATE, &t);
    set(CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close_socket);
    set(CURLOPT_CLOSESOCKETDATA, this);
    return ok;
  }

  // Called with mutex_ held. `complete`: resume the waiting coroutines (false when the context is gone).
  void tear_down(bool complete) {
    closed_ = true;
    if (!multi_) return;
    auto transfers = std::move(transfers_);
    transfers_.clear();
    for (auto& [easy, t] : transfers) {
      curl_multi_remove_handle(multi_, easy);
      if (complete) t->complete(core::error(t->in_body ? body_error(t->url) : sending_error(t->url)));
    }
    transfers.clear();  // the easy handles go before the multi handle
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    while (!sockets_.empty()) forget(sockets_.begin()->first);
    timer_.cancel();
  }

  // curl: start, change or stop watching socket `fd`.
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Engine*>(user);
    if (what == CURL_POLL_REMOVE) {
      self->forget(fd);
      return 0;
    }
    if (self->closed_) return 0;
    auto& socket = self->sockets_[fd];
    if (!socket) {
      socket = std::make_shared<Socket>(self->io_, fd);
      std::error_code ec;
      socket->descriptor.assign(fd, ec);
      if (ec) {
        // Failing here would abort every transfer of the multi handle; fail just this one in act().
        self->sockets_.erase(fd);
        if (easy) self->unwatchable_.push_back(easy);
        return 0;
      }
    }
    socket->what = what;
    self->watch(socket);
    return 0;
  }

  // curl: closes one of its sockets. Stop watching it first, so asio never holds a closed fd.
  static int on_close_socket(void* user, curl_socket_t fd) {
    static_cast<Engine*>(user)->forget(fd);
    return ::close(fd);
  }

  // curl: call back after `timeout_ms` (-1: no timeout needed).
  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Engine*>(user);
    if (self->closed_) return 0;
    auto generation = ++self->timer_generation_;
    if (timeout_ms < 0) {
      self->timer_.cancel();
      return 0;
    }
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait([self = self->shared_from_this(), generation](std::error_code ec) {
      if (ec) return;
      std::lock_guard lock(self->mutex_);
      if (self->closed_ || generation != self->timer_generation_) return;
      self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void forget(curl_socket_t fd) {
    auto it = sockets_.find(fd);
    if (it == sockets_.end()) return;
    it->second->gone = true;
    it->second->descriptor.release();  // cancels the waits; curl still owns the fd
    sockets_.erase(it);
  }

  // Keeps a wait pending for each direction curl wants. asio's reactor is edge-triggered and
  // curl may leave data in the socket, so a socket that is ready already gets an immediate turn.
  void watch(const std::shared_ptr<Socket>& s) {
    if ((s->what & CURL_POLL_IN) && !s->read_waiting) {
      s->read_waiting = true;
      s->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                               [self = shared_from_this(), s](std::error_code ec) {
                                 std::lock_guard lock(self->mutex_);
                                 s->read_waiting = false;
                                 if (!ec) self->ready(s, CURL_POLL_IN, CURL_CSELECT_IN);
                               });
    }
    if ((s->what & CURL_POLL_OUT) && !s->write_waiting) {
      s->write_waiting = true;
      s->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                               [self = shared_from_this(), s](std::error_code ec) {
                                 std::lock_guard lock(self->mutex_);
                                 s->write_waiting = false;
                                 if (!ec) self->ready(s, CURL_POLL_OUT, CURL_CSELECT_OUT);
                               });
    }
    if (!s->kick_posted && ready_now(*s) != 0) {
      s->kick_posted = true;
      asio::post(io_, [self = shared_from_this(), s] {
        std::lock_guard lock(self->mutex_);
        s->kick_posted = false;
        if (int bits = self->ready_now(*s)) self->ready(s, s->what, bits);
      });
    }
  }

  // The CURL_CSELECT bits the socket is ready for among those curl wants, without waiting.
  int ready_now(const Socket& s) const {
    if (s.gone) return 0;
    pollfd p{s.fd, 0, 0};
    if (s.what & CURL_POLL_IN) p.events |= POLLIN;
    if (s.what & CURL_POLL_OUT) p.events |= POLLOUT;
    if (p.events == 0 || ::poll(&p, 1, 0) <= 0) return 0;
    int bits = 0;
    if (p.revents & (POLLIN | POLLHUP)) bits |= CURL_CSELECT_IN;
    if (p.revents & POLLOUT) bits |= CURL_CSELECT_OUT;
    if (p.revents & (POLLERR | POLLNVAL)) bits |= CURL_CSELECT_ERR;
    return bits;
  }

  // Called with mutex_ held when the socket became ready for `direction`.
  void ready(const std::shared_ptr<Socket>& s, int direction, int bits) {
    if (closed_ || s->gone || !(s->what & direction)) return;
    act(s->fd, bits);
    if (!closed_ && !s->gone) watch(s);
  }

  void act(curl_socket_t fd, int bits) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, bits, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left))
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    for (auto unwatchable = std::exchange(unwatchable_, {}); CURL* easy : unwatchable)
      finish(easy, CURLE_COULDNT_CONNECT);
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) return;
    auto t = std::move(it->second);
    transfers_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      t->response.status = status;
      t->complete(std::move(t->response));
      return;
    }
    t->complete(core::error(failure_text(*t, code)));
  }

  static std::string failure_text(const Transfer& t, CURLcode code) {
    if (t.too_large) return too_large_error(t.url, t.max_body);
    switch (code) {
      case CURLE_TOO_MANY_REDIRECTS:
        return redirect_error(t.url);
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT: {
        long redirects = 0;
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects);
        return redirects > 0 ? redirect_error(t.url) : builder_error(t.url);
      }
      default:
        return t.in_body ? body_error(t.url) : sending_error(t.url);
    }
  }

  asio::io_context& io_;
  const HttpOptions options_;
  std::mutex mutex_;  // guards everything below, and every curl call
  CURLM* multi_ = nullptr;
  bool closed_ = false;
  asio::steady_timer timer_;
  unsigned long timer_generation_ = 0;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers_;
  std::vector<CURL*> unwatchable_;  // transfers with a socket asio could not take
};

HttpClient::HttpClient(asio::io_context& io, HttpOptions options)
    : engine_(std::make_shared<Engine>(io, std::move(options))) {}

HttpClient::~HttpClient() {
  engine_->shut_down();
}

void HttpClient::shut_down() { engine_->shut_down(); }

asio::awaitable<core::Result<HttpResponse>> HttpClient::get(std::string url, std::string accept,
                                                            std::size_t max_body) {
  return Engine::get(engine_, std::move(url), std::move(accept), max_body);
}

}  // namespace updater
