// Values fixed when the program is built (see cmake/Settings.cmake).
#pragma once

#include <string_view>

namespace quelto::settings {
extern const std::string_view kStartUrl;          // QUELTO_URL
extern const std::string_view kServiceDomain;     // the start URL's host
extern const std::string_view kBundleIdentifier;
extern const std::string_view kIdentityProviderSuffix;
extern const std::string_view kCodeHostDomain;
extern const std::string_view kChatDomain;
extern const std::string_view kPaymentDomain;
extern const std::string_view kPaymentSecondDomain;
extern const std::string_view kUpdaterPublicKey;
}  // namespace quelto::settings
