// Installs a verified update archive in place of the running app bundle.
#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "shell/app_bundle.hpp"
#include "updater/bundle_check.hpp"
#include "updater/extract.hpp"
#include "updater/install_seams.hpp"
#include "updater/remove_tree.hpp"
#include "updater/run_program.hpp"
#include "updater/temp_folders.hpp"
#include "updater/workdir.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoBundle = "Failed to determine updater package extract path.";
constexpr const char* kMoveFailed = "Failed to move the new app into place";

std::string os_error(int err) {
  return std::generic_category().message(err);
}

bool refused_for_permission(int err) {
  return err == EACCES || err == EPERM;
}

std::string move_error(const fs::path& from, const fs::path& to, int err) {
  return "failed to move `" + from.string() + "` to `" + to.string() + "`: " + os_error(err);
}

std::optional<dev_t> device_or_none(const fs::path& folder) {
  auto device = device_of(folder);
  if (!device) return std::nullopt;
  return *device;
}

class Installation {
 public:
  Installation(const fs::path& bundle, const InstallOptions& options, const detail::InstallSeams& seams)
      : bundle_(bundle), options_(options), seams_(seams) {}

  core::Status run(std::span<const std::uint8_t> archive) {
    // Work on the bundle's file system, so that a rename can put the new bundle in place.
    struct stat st;
    if (::lstat(bundle_.c_str(), &st) != 0) return core::error(os_error(errno));
    // An exchange swaps any two kinds of entry: only ever swap a folder for a folder.
    if (!S_ISDIR(st.st_mode)) return core::error("the app at `" + bundle_.string() + "` is not a folder");
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (!ec) temp = fs::absolute(temp, ec);
    const fs::path parent = bundle_.parent_path();
    auto work = choose_work_folder(st.st_dev, {temp, ec ? std::nullopt : device_or_none(temp)},
                                   {parent, device_or_none(parent)});
    if (!work) return std::unexpected(work.error());

    {
      // Each folder is locked for as long as this installation uses it; a killed installation's are not.
      const WorkFolderLock work_lock(*work);
      if (work_lock.held()) remove_unlocked_leftovers(*work);
      step("create-backup-folder", *work);
      auto backup = make_locked_folder(*work, kBackupFolderPrefix);
      if (!backup) return std::unexpected(backup.error());
      backup_lock_ = std::move(*backup);
      backup_ = backup_lock_.path();
      current_app_ = backup_ / "current_app";
      step("create-new-folder", *work);
      auto fresh = make_locked_folder(*work, kNewFolderPrefix);
      if (!fresh) return fail(fresh.error());
      fresh_lock_ = std::move(*fresh);
      fresh_ = fresh_lock_.path();
    }

    const int folder_fd = ::open(fresh_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) return fail("cannot open `" + fresh_.string() + "`: " + os_error(errno));
    auto unpacked = extract_archive(archive, folder_fd, fresh_, [this] { step("unpack-entry", fresh_); });
    // The restart must find something to start: never swap in a bundle without its executable.
    if (unpacked) unpacked = check_startable_bundle(folder_fd);
#if defined(__linux__)
    // On disk before it becomes the app: after a power cut the bundle path must not hold empty files.
    if (unpacked && ::syncfs(folder_fd) != 0)
      unpacked = core::error("failed to write `" + fresh_.string() + "`: " + os_error(errno));
#endif
    ::close(folder_fd);
    if (!unpacked) return fail(unpacked.error());

    // It becomes the bundle folder: mkdtemp made it private.
    step("chmod-new-folder", fresh_);
    if (::chmod(fresh_.c_str(), 0755) != 0)
      return fail("cannot set the mode of `" + fresh_.string() + "`: " + os_error(errno));

    // Atomic exchange: the bundle path holds the old or the new bundle at every moment.
    step("exchange", bundle_);
    const int exchanged = seams_.exchange(fresh_, bundle_);
    if (exchanged == 0) return finish();
    if (refused_for_permission(exchanged)) return elevate();
    return fallback();
  }

 private:
  void step(std::string_view what, const fs::path& where) const {
    if (seams_.before_step) seams_.before_step(what, where);
  }

  // Two renames for file systems without an exchange; the only moment without a bundle is between them.
  core::Status fallback() {
    step("move-app-away", bundle_);
    if (int err = seams_.rename(bundle_, current_app_); err != 0) {
      if (refused_for_permission(err)) return elevate();
      return recover(move_error(bundle_, current_app_, err));
    }
    step("move-new-app-in", bundle_);
    const int err = seams_.rename(fresh_, bundle_);
    if (err == 0) return finish();
    step("restore-app", bundle_);
    (void)seams_.rename(current_app_, bundle_);
    if (refused_for_permission(err)) return elevate();
    return recover(move_error(fresh_, bundle_, err));
  }

  core::Status elevate() {
    step("elevate", bundle_);
    const std::string command = host_elevated_shell_command(fresh_, bundle_, current_app_);
    auto done = options_.run_elevated ? options_.run_elevated(command) : default_run_elevated()(command);
    if (done) return finish();
    return recover(kMoveFailed);
  }

  // When the old bundle is neither at its place nor replaced, keep it where the user can find it.
  core::Status recover(const std::string& failure) {
    struct stat st;
    const bool bundle_gone = ::lstat(bundle_.c_str(), &st) != 0 && errno == ENOENT;
    const bool backup_present = ::lstat(current_app_.c_str(), &st) == 0;
    if (!bundle_gone || !backup_present) return fail(failure);

    const std::string name = previous_version_name(bundle_.filename().string());
    fs::path place = current_app_;
    for (const fs::path& folder : {bundle_.parent_path(), options_.home}) {
      if (folder.empty()) continue;
      step("recover-app", folder / name);
      if (rename_no_replace(current_app_, folder / name) == 0) {
        place = folder / name;
        break;
      }
    }
    step("remove-new-folder", fresh_);
    remove_tree(fresh_);
    if (place != current_app_) {
      step("remove-backup-folder", backup_);
      remove_tree(backup_);
    }
    return core::error("failed to install the update and to restore the previous app, which was left at " +
                       place.string());
  }

  // After an exchange the new-app folder holds the old bundle: it goes with the folder.
  core::Status finish() {
    step("touch", bundle_);
    // A new modification time makes the desktop notice the changed bundle.
    if (auto touch = find_in_path("touch")) (void)run_and_wait(*touch, {"touch", bundle_.string()});
    cleanup();
    return {};
  }

  core::Status fail(const std::string& failure) {
    cleanup();
    return core::error(failure);
  }

  void cleanup() {
    if (!fresh_.empty()) {
      step("remove-new-folder", fresh_);
      remove_tree(fresh_);
    }
    step("remove-backup-folder", backup_);
    remove_tree(backup_);
  }

  const fs::path bundle_;
  const InstallOptions& options_;
  const detail::InstallSeams& seams_;
  fs::path backup_, current_app_, fresh_;
  LockedFolder backup_lock_, fresh_lock_;  // held until the installation ends
};

}  // namespace

core::Result<fs::path> bundle_path_for_executable(const fs::path& executable) {
  // Outside a bundle there is nothing to replace: swapping any other folder (a build folder, /usr/bin, a
  // folder that merely looks alike) would delete what is not ours.
  auto bundle = shell::bundle_of_executable(executable);
  if (!bundle) return core::error(kNoBundle);
  return std::move(*bundle);
}

std::string previous_version_name(std::string_view bundle_name) {
  const fs::path name(bundle_name);
  return name.stem().string() + " (previous version)" + name.extension().string();
}

core::Status install_update_bundle(std::span<const std::uint8_t> archive, const fs::path& bundle_path,
                                   const InstallOptions& options) {
  return detail::install_update_bundle(archive, bundle_path, options, detail::InstallSeams{});
}

namespace detail {

core::Status install_update_bundle(std::span<const std::uint8_t> archive, const fs::path& bundle_path,
                                   const InstallOptions& options, const InstallSeams& seams) {
  std::error_code ec;
  fs::path bundle = fs::absolute(bundle_path, ec);
  if (ec) return core::error(ec.message());
  bundle = bundle.lexically_normal();
  if (!bundle.has_filename()) bundle = bundle.parent_path();  // "X.app/"
  return Installation(bundle, options, seams).run(archive);
}

}  // namespace detail
}  // namespace updater
