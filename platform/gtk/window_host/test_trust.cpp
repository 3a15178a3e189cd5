/*
 * Makes the web engine accept one test certificate, named at build time, for local hosts and for
 * the host of each window's address; when the build names none, both calls do nothing.
 */
#include "gtk/window_host/test_trust.hpp"

#include <webkit2/webkit2.h>

#include "core/fatal.hpp"
#include "shell/test_trust.hpp"

namespace gtk::window_host {

void TestTrust::load() {
  // Runs once: a loaded certificate or an empty build setting makes later calls return at once.
  if (shell::build::kTestTrustedCertificate.empty() || certificate_) return;
  const std::string path(shell::build::kTestTrustedCertificate);
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(path.c_str(), &error);
  // A named certificate that cannot be read stops the program rather than leaving local pages
  // untrusted.
  if (certificate == nullptr) core::fatal("Failed to load the test certificate " + path, error ? error->message : "");
  certificate_ = GObjectPtr<GTlsCertificate>::adopt(certificate);
  WebKitWebContext* context = webkit_web_context_get_default();
  for (const char* host : {"localhost", "127.0.0.1"})
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
}

// Ignores an address that does not parse or has no host, and does nothing before load() has
// succeeded.
void TestTrust::trust_host(const std::string& url) const {
  if (!certificate_) return;
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return;
  if (const char* host = g_uri_get_host(parsed); host != nullptr && *host != '\0')
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), certificate_.get(), host);
  g_uri_unref(parsed);
}

}  // namespace gtk::window_host
