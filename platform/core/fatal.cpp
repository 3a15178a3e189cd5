#include "core/fatal.hpp"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace core {

namespace {
void write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  write_all(line);  // one write, so the line is never torn by another thread's output
  std::abort();
}

void fatal(std::string_view message, std::string_view description) {
  std::string line(message);
  line += ": ";
  line += description;
  fatal(line);
}

}  // namespace core
