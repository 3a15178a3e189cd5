// The least a download into memory can cost here: one libcurl easy transfer (HTTP/1.1, the same TLS
// settings as the updater) into a buffer allocated up front. Prints the seconds from libcurl's set-up to the
// last byte.
// Usage: curl_buffer_bench URL CA_FILE SIZE
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Sink {
  unsigned char* data;
  std::size_t size;
  std::size_t used = 0;
};

std::size_t on_body(char* bytes, std::size_t one, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = one * count;
  if (n > sink->size - sink->used) return 0;
  std::memcpy(sink->data + sink->used, bytes, n);
  sink->used += n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: curl_buffer_bench URL CA_FILE SIZE\n");
    return 2;
  }
  const std::size_t size = std::strtoull(argv[3], nullptr, 10);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  Sink sink{buffer.get(), size};
  // Timed from before libcurl's global set-up, as the updater's download is (its client makes it).
  const auto start = std::chrono::steady_clock::now();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
  curl_easy_setopt(easy, CURLOPT_CAINFO, argv[2]);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(easy);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  if (rc != CURLE_OK || status != 200 || sink.used != size) {
    std::fprintf(stderr, "download failed: %s, status %ld, %zu of %zu bytes\n", curl_easy_strerror(rc), status,
                 sink.used, size);
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}
