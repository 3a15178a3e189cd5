// Replaces a file's contents so that a crash leaves either the old file or the new one, never a
// truncated one.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace window_state {

// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`. On failure
// the temporary file is removed and `path` is left as it was.
core::Status replace_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace window_state
