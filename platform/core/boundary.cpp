/*
 * Turns an exception caught at an edge into one line on standard error, and writes a fixed line
 * instead if building that line throws.
 */
#include "core/boundary.hpp"

#include <unistd.h>

#include "core/json_text.hpp"

namespace core {

std::string describe(const std::exception_ptr& error) {
  try {
    // Rethrowing lets the catch clauses below recover the held object's type, so its what() can be
    // read.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of an unknown type";
  }
}

void report_exception(std::string_view where, const std::exception_ptr& error) noexcept {
  try {
    const std::string line = std::string(where) + ": ended by an exception: " + valid_utf8(describe(error)) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());  // one write: lines never interleave
  } catch (...) {
    constexpr std::string_view kFallback = "an exception could not be reported\n";
    (void)!::write(STDERR_FILENO, kFallback.data(), kFallback.size());
  }
}

}  // namespace core
