// Errors are values: an operation gives its value or an error text.
#pragma once

#include <expected>
#include <string>

namespace core {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> error(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace core
