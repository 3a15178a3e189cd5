// Removes a folder with everything in it, read-only folders included.
#include "updater/remove_tree.hpp"

#include <sys/stat.h>

#include <system_error>

namespace updater {

namespace fs = std::filesystem;

namespace {
// Lets the owner into every folder below `folder` (not following symlinks), so read-only folders can go.
void open_up(const fs::path& folder) {
  ::chmod(folder.c_str(), 0700);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->symlink_status(kind_ec).type() == fs::file_type::directory) open_up(it->path());
  }
}
}  // namespace

void remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) return;
  open_up(folder);
  fs::remove_all(folder, ec);
}

}  // namespace updater
