// The unpacker on arbitrary bytes, into a fresh folder each time. It never creates anything outside
// that folder, keeps no setuid, setgid or sticky bit, and refuses an archive whose entries (after
// the first path component) hold "..", an absolute path, or a hard link that leaves the folder.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz_support.hpp"
#include "updater/extract.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path path = [] {
    std::string templ = (fs::temp_directory_path() / "quelto-fuzz-unpack-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) fuzz::fail("cannot make a scratch folder");
    fs::path made(templ);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return made;
  }();
  return path;
}

bool has_dot_dot(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// Whether libarchive reads, among the archive's entries, one the unpacker must refuse.
bool has_forbidden_entry(const std::uint8_t* data, std::size_t size) {
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  bool forbidden = false;
  if (archive_read_open_memory(a, data, size) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (!forbidden && archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      for (const char* name : {archive_entry_pathname(entry), archive_entry_hardlink(entry)}) {
        if (name == nullptr) continue;
        const std::string_view path = name;
        forbidden = forbidden || path.starts_with('/') || has_dot_dot(path);
      }
    }
  }
  archive_read_free(a);
  return forbidden;
}

void check_tree(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    fuzz::check((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0, "an entry kept a setuid, setgid or sticky bit",
                it->path().string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path run = scratch() / "run";
  const fs::path folder = run / "bundle";
  const fs::path outside = run / "outside";
  std::error_code ec;
  fs::remove_all(run, ec);
  fs::create_directories(folder);
  fs::create_directories(outside);

  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fuzz::fail("cannot open the scratch folder");
  const auto unpacked = updater::extract_archive(std::span(data, size), fd, folder);
  ::close(fd);

  // Nothing beside the folder, nothing in the sibling a link could point into.
  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(run)) beside += entry.path() != folder && entry.path() != outside;
  fuzz::check(beside == 0 && fs::is_empty(outside), "the unpacker wrote outside its folder");
  check_tree(folder);
  if (unpacked) fuzz::check(!has_forbidden_entry(data, size), "an archive with a forbidden entry was accepted");
  fs::remove_all(run, ec);
  return 0;
}
