// The test builds' trusted certificate for loopback servers.
#include "core/fatal.hpp"
#include "gtk/gtk_backend.hpp"
#include "shell/test_trust.hpp"

namespace gtk_backend {

void GtkBackend::load_test_trust() {
  // Only test builds name a certificate; the shipped program trusts the system store alone.
  if (shell::build::kTestTrustedCertificate.empty() || test_certificate_) return;
  const std::string path(shell::build::kTestTrustedCertificate);
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(path.c_str(), &error);
  // Failing to load the named certificate ends the program rather than running with the
  // certificate untrusted.
  if (certificate == nullptr) core::fatal("Failed to load the test certificate " + path, error ? error->message : "");
  // test_certificate_ keeps the reference returned by g_tls_certificate_new_from_file, which
  // trust_test_host reuses.
  test_certificate_ = GObjectPtr<GTlsCertificate>::adopt(certificate);
  WebKitWebContext* context = webkit_web_context_get_default();
  for (const char* host : {"localhost", "127.0.0.1"})
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
}

void GtkBackend::trust_test_host(const std::string& url) {
  if (!test_certificate_) return;
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return;
  if (const char* host = g_uri_get_host(parsed); host != nullptr && *host != '\0')
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), test_certificate_.get(), host);
  g_uri_unref(parsed);
}

}  // namespace gtk_backend
