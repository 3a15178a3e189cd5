// HTTP(S) GET for the self-updater: libcurl's multi interface driven by the asio runtime, so a
// download in progress occupies no worker thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "core/result.hpp"
#include "shell/proxy_lookup.hpp"
#include "updater/http_status.hpp"

namespace updater {

struct HttpResponse {
  long status = 0;                 // HTTP status code of the final response
  std::vector<std::uint8_t> body;  // the whole body, in one buffer
};

struct HttpOptions {
  std::string user_agent;                   // e.g. "quelto-updater/0.1.4"
  std::string ca_file;                      // empty: the system trust store; tests name a PEM file instead
  std::chrono::seconds stall_timeout{600};  // a connection that delivers no byte for this long fails
  long max_redirects = 10;
  // The desktop's proxy for each request; empty, or an answer of "", leaves libcurl to its defaults
  // (the proxy environment variables).
  shell::ProxyLookup proxy_lookup;
};

class HttpClient {
 public:
  HttpClient(asio::io_context& io, HttpOptions options);
  // Requests still running complete with an error.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Ends every request still running with an error and closes all connections; later requests
  // fail at once. The destructor does the same.
  void shut_down();

  // GET `url` with "Accept: <accept>"; completes when the whole body has arrived. Never blocks a thread.
  // Statuses such as 404 are responses, not errors. A body of more than `max_body` bytes (claimed or
  // received) fails the request with "response body larger than <max_body> bytes for url (<url>)".
  asio::awaitable<core::Result<HttpResponse>> get(std::string url, std::string accept, std::size_t max_body);

 private:
  class Engine;
  // Shared with the asio handlers still queued, which may outlive the client.
  std::shared_ptr<Engine> engine_;
};

}  // namespace updater
