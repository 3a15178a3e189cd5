// Unpacks a gzip-compressed tar archive from memory into a folder, refusing anything that would leave it.
#include "updater/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "core/unique_fd.hpp"

namespace updater {
namespace {

using Fd = core::UniqueFd;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

using Parts = std::vector<std::string>;

std::string os_error(int err) {
  return std::generic_category().message(err);
}

std::string join(const Parts& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// An entry's path split into its first component (the top folder, whatever its name, "." included) and the
// components below it (empty: the top folder itself). "." and empty components below the top are skipped;
// absolute paths and ".." anywhere are refused.
struct EntryPath {
  std::string top;
  Parts parts;
};

core::Result<EntryPath> split_entry_path(std::string_view name) {
  if (name.empty()) return core::error("empty path");
  if (name.front() == '/') return core::error("absolute path");
  EntryPath out;
  const std::size_t first_slash = name.find('/');
  out.top = std::string(name.substr(0, first_slash));
  if (out.top == "..") return core::error("path contains \"..\"");
  std::size_t pos = first_slash == std::string_view::npos ? name.size() : first_slash + 1;
  while (pos < name.size()) {
    const std::size_t slash = name.find('/', pos);
    const std::string_view part = name.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
    if (part == "..") return core::error("path contains \"..\"");
    if (!part.empty() && part != ".") out.parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

struct ModeFixup {
  Parts parts;
  mode_t mode;
};

// The data blocks of the current entry, whose first bytes may be looked at before any is written. Blocks
// read ahead are handed out again: the last one as libarchive gave it (valid until the next read), the
// few before it (together shorter than what was looked for) as copies.
class EntryData {
 public:
  explicit EntryData(archive* a) : a_(a) {}

  // ARCHIVE_OK with a block, ARCHIVE_EOF, or the reader's failure.
  int next(const void*& block, std::size_t& size, la_int64_t& offset) {
    if (replayed_ < copies_.size()) {
      const auto& [bytes, at] = copies_[replayed_++];
      block = bytes.data();
      size = bytes.size();
      offset = at;
      return ARCHIVE_OK;
    }
    if (held_) {
      std::tie(block, size, offset) = *std::exchange(held_, std::nullopt);
      return ARCHIVE_OK;
    }
    if (ended_) return ARCHIVE_EOF;
    const int rc = archive_read_data_block(a_, &block, &size, &offset);
    if (rc == ARCHIVE_WARN) return ARCHIVE_OK;
    return rc;
  }

  // Whether the content begins with `prefix`; a hole at the start (a sparse file) counts as no match.
  core::Result<bool> starts_with(std::string_view prefix) {
    std::string head;
    while (head.size() < prefix.size()) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int rc = archive_read_data_block(a_, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) {
        ended_ = true;
        break;
      }
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return core::error("read failed");
      if (static_cast<std::size_t>(offset) != head.size()) {
        held_ = std::tuple(block, size, offset);
        return false;
      }
      const auto* bytes = static_cast<const char*>(block);
      head.append(bytes, std::min(size, prefix.size() - head.size()));
      if (head.size() < prefix.size()) {
        copies_.emplace_back(std::string(bytes, size), offset);
      } else {
        held_ = std::tuple(block, size, offset);
      }
    }
    return head == prefix;
  }

 private:
  archive* a_;
  std::vector<std::pair<std::string, la_int64_t>> copies_;
  std::size_t replayed_ = 0;
  std::optional<std::tuple<const void*, std::size_t, la_int64_t>> held_;
  bool ended_ = false;
};

// macOS tar stores a file's extended attributes beside it as an AppleDouble file named `._<name>`.
constexpr std::string_view kAppleDoubleMagic("\x00\x05\x16\x07", 4);

bool may_be_apple_double(archive_entry* entry, const EntryPath& path) {
  const std::string& last = path.parts.empty() ? path.top : path.parts.back();
  return last.starts_with("._") && archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
}

class Extractor {
 public:
  Extractor(int root, const std::filesystem::path& folder) : root_(root), folder_(folder) {}

  core::Status run(std::span<const std::uint8_t> data, const std::function<void()>& before_entry) {
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader) return core::error("failed to start the archive reader");
    archive* a = reader.get();
    reader_ = a;
    // Only what an update is shipped as: no other decompressor or format is reachable from the download.
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_memory(a, data.data(), data.size()) != ARCHIVE_OK) return reader_error(a);
    // The reader passes plain tar through and stacks decoders: exactly one gzip layer is what is shipped.
    if (archive_filter_count(a) != 2 || archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP)
      return core::error("the update archive is not a gzip-compressed tar");

    std::size_t written = 0;
    while (true) {
      archive_entry* entry = nullptr;
      const int rc = archive_read_next_header(a, &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return reader_error(a);
      const char* name = archive_entry_pathname(entry);
      if (!name) name = archive_entry_pathname_utf8(entry);
      if (!name) return core::error("failed to unpack an entry without a name into `" + folder_.string() + "`");
      if (before_entry) before_entry();
      auto path = split_entry_path(name);
      if (!path) return refuse(name, path.error());
      EntryData data(a);
      if (may_be_apple_double(entry, *path)) {
        // Metadata of the publisher's Mac, not part of the bundle, wherever it stands (the top one included).
        auto metadata = data.starts_with(kAppleDoubleMagic);
        if (!metadata) return reader_error(a);
        if (*metadata) continue;
      }
      // One bundle per archive: a second top folder would be merged into the first.
      if (!top_) top_ = path->top;
      if (path->top != *top_) return refuse(name, "more than one top folder (`" + *top_ + "` and `" + path->top + "`)");
      auto status = unpack(data, entry, path->parts);
      if (!status) return damaged_ ? status : refuse(name, status.error());
      if (!path->parts.empty()) ++written;
    }
    if (written == 0) return core::error("the update archive holds no files");
    return apply_folder_modes();
  }

 private:
  static core::Status reader_error(archive* a) {
    const char* text = archive_error_string(a);
    return core::error(text ? text : "failed to read the update archive");
  }

  core::Status refuse(std::string_view name, const std::string& reason) const {
    return core::error("failed to unpack `" + std::string(name) + "` into `" + folder_.string() + "`: " + reason);
  }

  // Opens the folder made of the first `count` components without following any symlink, creating
  // missing folders (0777 less the umask) when `create`.
  core::Result<Fd> walk(const Parts& parts, std::size_t count, bool create) const {
    Fd current(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) return core::error(os_error(errno));
    for (std::size_t i = 0; i < count; ++i) {
      const char* part = parts[i].c_str();
      int fd = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(current.get(), part, 0777) != 0 && errno != EEXIST)
          return core::error("cannot create folder `" + join(parts, i + 1) + "`: " + os_error(errno));
        fd = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) {
        const int err = errno;
        struct stat st;
        if (::fstatat(current.get(), part, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          if (S_ISLNK(st.st_mode)) return core::error("goes through the symbolic link `" + join(parts, i + 1) + "`");
          if (!S_ISDIR(st.st_mode)) return core::error("`" + join(parts, i + 1) + "` is not a folder");
        }
        return core::error("cannot open folder `" + join(parts, i + 1) + "`: " + os_error(err));
      }
      current = Fd(fd);
    }
    return current;
  }

  // The parent folder of an entry. Consecutive entries usually share it, so the last one stays open; it
  // cannot go stale because a folder is never replaced.
  core::Result<int> parent_of(const Parts& parts) {
    std::string key = join(parts, parts.size() - 1);
    if (cached_parent_.get() >= 0 && key == cached_key_) return cached_parent_.get();
    auto fd = walk(parts, parts.size() - 1, true);
    if (!fd) return std::unexpected(fd.error());
    cached_parent_ = std::move(*fd);
    cached_key_ = std::move(key);
    return cached_parent_.get();
  }

  // Makes room for a non-folder entry: an earlier file or link of that name is replaced, a folder is not.
  static core::Status clear_slot(int parent, const Parts& parts) {
    struct stat st;
    if (::fstatat(parent, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {};
      return core::error(os_error(errno));
    }
    if (S_ISDIR(st.st_mode)) return core::error("`" + join(parts, parts.size()) + "` is a folder");
    if (::unlinkat(parent, parts.back().c_str(), 0) != 0) return core::error("cannot replace: " + os_error(errno));
    return {};
  }

  core::Status unpack(EntryData& data, archive_entry* entry, const Parts& parts) {
    const char* hardlink = archive_entry_hardlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    if (parts.empty()) {
      // The top folder is the new-app folder itself.
      if (hardlink || type != AE_IFDIR) return core::error("the top entry is not a folder");
      return {};
    }
    if (hardlink) return unpack_hard_link(hardlink, parts);
    switch (type) {
      case AE_IFREG:
        return unpack_file(data, entry, parts);
      case AE_IFDIR:
        return unpack_folder(entry, parts);
      case AE_IFLNK:
        return unpack_symlink(entry, parts);
      default:
        return core::error("unsupported entry type (only files, folders and links are allowed)");
    }
  }

  core::Status unpack_file(EntryData& data, archive_entry* entry, const Parts& parts) {
    auto parent = parent_of(parts);
    if (!parent) return std::unexpected(parent.error());
    if (auto cleared = clear_slot(*parent, parts); !cleared) return cleared;
    Fd file(::openat(*parent, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return core::error("cannot create file: " + os_error(errno));
    off_t end = 0;
    while (true) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int rc = data.next(block, size, offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK) {
        damaged_ = true;
        return reader_error(reader_);
      }
      // Blocks come with their offset: the gaps between them are holes of a sparse file.
      const auto* bytes = static_cast<const char*>(block);
      while (size > 0) {
        const ssize_t n = ::pwrite(file.get(), bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
          if (errno == EINTR) continue;
          return core::error("cannot write: " + os_error(errno));
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
      }
      end = std::max(end, static_cast<off_t>(offset));
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end &&
        ::ftruncate(file.get(), static_cast<off_t>(archive_entry_size(entry))) != 0)
      return core::error("cannot write: " + os_error(errno));
    // Permission bits only: setuid, setgid and sticky never come from a download.
    if (::fchmod(file.get(), archive_entry_perm(entry) & 0777) != 0) return core::error(os_error(errno));
    if (int err = file.close(); err != 0) return core::error("cannot write: " + os_error(err));
    return {};
  }

  core::Status unpack_folder(archive_entry* entry, const Parts& parts) {
    auto parent = parent_of(parts);
    if (!parent) return std::unexpected(parent.error());
    const char* name = parts.back().c_str();
    if (::mkdirat(*parent, name, 0700) != 0 && errno != EEXIST) return core::error(os_error(errno));
    auto folder = walk(parts, parts.size(), false);
    if (!folder) return std::unexpected(folder.error());
    const mode_t mode = archive_entry_perm(entry) & 0777;
    // Keep the folder writable until every entry is in; a read-only folder gets its bits at the end.
    if (::fchmod(folder->get(), mode | 0700) != 0) return core::error(os_error(errno));
    if ((mode & 0700) != 0700) fixups_.push_back({parts, mode});
    return {};
  }

  core::Status unpack_symlink(archive_entry* entry, const Parts& parts) {
    const char* target = archive_entry_symlink(entry);
    if (!target || !*target) return core::error("symbolic link without a target");
    auto parent = parent_of(parts);
    if (!parent) return std::unexpected(parent.error());
    if (auto cleared = clear_slot(*parent, parts); !cleared) return cleared;
    // The link may point anywhere (bundles link inside themselves); nothing is ever written through one.
    if (::symlinkat(target, *parent, parts.back().c_str()) != 0) return core::error(os_error(errno));
    return {};
  }

  core::Status unpack_hard_link(std::string_view target, const Parts& parts) {
    auto target_path = split_entry_path(target);
    if (!target_path || target_path->parts.empty() || target_path->top != top_)
      return core::error("hard link target `" + std::string(target) + "` is outside the folder");
    const Parts* target_parts = &target_path->parts;
    auto target_parent = walk(*target_parts, target_parts->size() - 1, false);
    if (!target_parent) return core::error("hard link target: " + target_parent.error());
    struct stat st;
    if (::fstatat(target_parent->get(), target_parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return core::error("hard link target `" + std::string(target) + "` was not unpacked before");
    if (S_ISDIR(st.st_mode)) return core::error("hard link target `" + std::string(target) + "` is a folder");
    auto parent = parent_of(parts);
    if (!parent) return std::unexpected(parent.error());
    if (auto cleared = clear_slot(*parent, parts); !cleared) return cleared;
    // No AT_SYMLINK_FOLLOW: a link to a symlink links the symlink itself.
    if (::linkat(target_parent->get(), target_parts->back().c_str(), *parent, parts.back().c_str(), 0) != 0)
      return core::error(os_error(errno));
    return {};
  }

  core::Status apply_folder_modes() {
    cached_parent_.reset();
    std::stable_sort(fixups_.begin(), fixups_.end(),
                     [](const ModeFixup& x, const ModeFixup& y) { return x.parts.size() > y.parts.size(); });
    for (const auto& fixup : fixups_) {
      auto folder = walk(fixup.parts, fixup.parts.size(), false);
      if (!folder) return refuse(join(fixup.parts, fixup.parts.size()), folder.error());
      if (::fchmod(folder->get(), fixup.mode) != 0)
        return refuse(join(fixup.parts, fixup.parts.size()), os_error(errno));
    }
    return {};
  }

  int root_;
  const std::filesystem::path& folder_;
  archive* reader_ = nullptr;
  Fd cached_parent_;
  std::string cached_key_;
  std::vector<ModeFixup> fixups_;
  std::optional<std::string> top_;  // the first entry's first component
  bool damaged_ = false;            // the archive itself failed, not the entry
};

}  // namespace

core::Status extract_archive(std::span<const std::uint8_t> archive, int folder_fd, const std::filesystem::path& folder,
                             const std::function<void()>& before_entry) {
  return Extractor(folder_fd, folder).run(archive, before_entry);
}

}  // namespace updater
