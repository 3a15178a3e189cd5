// The hand-off message a second launch sends to the running instance: its working directory and
// its command line, as UTF-8, with no length fields (the message ends where the connection ends).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace single_instance {

struct Handoff {
  std::string cwd;
  std::vector<std::string> args;
  bool operator==(const Handoff&) const = default;
};

// `cwd`, two NUL bytes, then `args` joined by single NUL bytes; ill-formed UTF-8 in any part
// becomes U+FFFD.
std::string build_handoff(std::string_view cwd, const std::vector<std::string>& args);

// The parts of a received message; an error when it is not valid UTF-8. Without a NUL pair both
// parts are empty; an empty argument text gives no arguments.
core::Result<Handoff> parse_handoff(std::string_view message);

// This process's working directory as raw bytes; empty when it cannot be determined.
std::string current_directory();

// This process's command line, program path first, as raw bytes.
std::vector<std::string> current_command_line();

}  // namespace single_instance
