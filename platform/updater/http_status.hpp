// Reason phrases of HTTP status codes, for messages shown to the user.
#pragma once

#include <string_view>

namespace updater {

// "OK", "No Content", "Not Found", ...; "<unknown status code>" for unregistered codes.
std::string_view reason_phrase(long status);

}  // namespace updater
