// Splits a URL pattern written as one string ("https://*.example.com/app/*") into components.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "pattern/init.hpp"

namespace pattern {

// Components the string does not reach stay unset; a hostname without a port sets the port to
// "" (the default port). Fails on invalid UTF-8 or an invalid protocol pattern.
core::Result<UrlPatternInit> parse_constructor_string(std::string_view input);

}  // namespace pattern
