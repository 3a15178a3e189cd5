// Starts a helper program without a shell and waits for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace updater {

// The program `name` in an absolute folder of PATH (relative entries such as "" or "." are skipped so the
// working folder never decides which program runs).
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// Runs `program` with `argv` (argv[0] included) and the current environment; the exit status, or an error
// when it could not start or was killed by a signal.
core::Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& argv);

}  // namespace updater
