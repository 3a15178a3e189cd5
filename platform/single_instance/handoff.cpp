/*
 * Packs a working directory and an argument list into one NUL-separated message and splits such a
 * message back, and reads this process's own directory and command line to fill it. For texts
 * without NUL bytes, parsing gives back what was built, except that a single empty argument comes
 * back as no arguments.
 */
#include "single_instance/handoff.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/json_text.hpp"
#include "url/utf8.hpp"

namespace single_instance {

namespace {
// Built with an explicit length of 2, since a view made from the literal alone would stop at its
// first NUL and be empty.
constexpr std::string_view kPartSeparator{"\0\0", 2};
}

std::string build_handoff(std::string_view cwd, const std::vector<std::string>& args) {
  std::string message;
  message += core::valid_utf8(cwd);
  message += kPartSeparator;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Separators go only between arguments: {"a","b"} adds "a\0b", and an empty list adds nothing
    // after the pair.
    if (i > 0) message += '\0';
    message += core::valid_utf8(args[i]);
  }
  return message;
}

core::Result<Handoff> parse_handoff(std::string_view message) {
  if (!url::detail::is_valid_utf8(message)) return core::error("hand-off is not valid UTF-8");
  Handoff handoff;
  const std::size_t pair = message.find(kPartSeparator);
  if (pair == std::string_view::npos) return handoff;
  handoff.cwd = message.substr(0, pair);
  std::string_view rest = message.substr(pair + kPartSeparator.size());
  if (rest.empty()) return handoff;
  for (;;) {
    const std::size_t nul = rest.find('\0');
    // At the last argument `nul` is npos and substr takes the rest, so no trailing NUL is needed:
    // "a\0\0b" yields "a", "", "b".
    handoff.args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return handoff;
}

std::string current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // getcwd leaves the path NUL-terminated inside the larger buffer; shrink to the path itself.
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    // Only a too small buffer is worth another try; a removed or unreadable directory is not.
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return {};
    // Sizes go 256, 512 and so on up to 1 MiB; an ERANGE at that size gives up.
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> current_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Every argument, the last included, ends with a NUL byte.
  std::vector<std::string> args;
  std::size_t start = 0;
  // An unopenable file leaves `raw` empty and the list empty.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace single_instance
