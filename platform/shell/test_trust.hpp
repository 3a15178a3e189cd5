// Test builds only: the path of a PEM certificate that the web view trusts for loopback test
// servers. Empty in the shipped program, which trusts the system store alone.
#pragma once

#include <string_view>

namespace shell::build {
extern const std::string_view kTestTrustedCertificate;
}
