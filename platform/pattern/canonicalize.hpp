// Canonical forms of the fixed text in each URL pattern component, so that a pattern compares
// against what the URL parser makes of an input URL.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pattern {

core::Result<std::string> canonicalize_protocol(std::string_view value);
core::Result<std::string> canonicalize_username(std::string_view value);
core::Result<std::string> canonicalize_password(std::string_view value);
// Hosts of special schemes: lower case, internationalised names in their ASCII form.
core::Result<std::string> canonicalize_special_hostname(std::string_view value);
// Hosts of other schemes stay as written, with controls escaped.
core::Result<std::string> canonicalize_opaque_hostname(std::string_view value);
core::Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
core::Result<std::string> canonicalize_port(std::string_view value);
core::Result<std::string> canonicalize_pathname(std::string_view value);
core::Result<std::string> canonicalize_opaque_pathname(std::string_view value);
core::Result<std::string> canonicalize_search(std::string_view value);
core::Result<std::string> canonicalize_hash(std::string_view value);

// "[...", "{[..." or "\[..." : the hostname is compiled as an IPv6 literal.
bool hostname_is_ipv6(std::string_view pattern);

}  // namespace pattern
