#include "updates/check.hpp"

#include "core/fatal.hpp"
#include "shell/navigation.hpp"
#include "shell/tray.hpp"
#include "updater/updater.hpp"
#include "updates/log.hpp"
#include "updates/state.hpp"

namespace quelto_lib {

std::string feed_address(const url::Url& start) {
  // Scheme, user information, host and port stay; everything after them is replaced.
  const std::string& href = start.href();
  const std::string_view path = start.pathname();
  const size_t path_at = path.empty() ? href.size() : static_cast<size_t>(path.data() - href.data());
  return href.substr(0, path_at) + "/desktop/latest.json";
}

namespace {

// Runs steps 3 to 7: the feed, then download, signature and installation.
asio::awaitable<CheckOutcome> ask_and_install(const shell::AppHandle& app, const std::string& feed) {
  updater::UpdaterBuilder builder = updater::new_updater_builder(app);
  if (auto ok = builder.set_endpoints({feed}); !ok) co_return CheckOutcome::failed("endpoint " + feed + ": " + ok.error());
  auto built = builder.build();
  if (!built) co_return CheckOutcome::failed("build: " + built.error());
  const updater::Updater& updater = *built;

  auto found = co_await updater.check_update();
  if (!found) co_return CheckOutcome::failed("check " + feed + ": " + found.error());
  if (!*found) co_return CheckOutcome::nothing();
  const updater::UpdateRelease& release = **found;
  const std::string& version = release.version;
  log_update(app, "found " + version + ", downloading");

  auto archive = co_await updater.download_update(release);
  if (!archive) co_return CheckOutcome::failed("install " + version + ": " + archive.error());
  // The one buffer goes from the download to the verification and the installation uncopied.
  const std::span<const std::uint8_t> bytes(*archive);
  if (auto ok = updater.verify_update_signature(release, bytes); !ok)
    co_return CheckOutcome::failed("install " + version + ": " + ok.error());
  if (auto ok = updater.install_update_bundle(release, bytes); !ok)
    co_return CheckOutcome::failed("install " + version + ": " + ok.error());
  co_return CheckOutcome::version(version);
}

void announce(const shell::AppHandle& app, Updates& updates, const std::string& version) {
  bool is_new = false;
  {
    auto status = updates.status.lock();
    status->ready_version = version;
    is_new = status->notified_version != version;
    status->notified_version = version;
  }
  {
    // Held across both calls, which wait for the main thread: the main thread takes this lock
    // only during setup, before any check runs.
    auto item = updates.restart_item.lock();
    if (item->has_value()) {
      (void)(*item)->set_enabled(true);
      (void)(*item)->set_text("Restart to update to " + version);
    }
  }
  refresh_tray(app);
  if (is_new)
    (void)app.show_notification(kNotificationTitle,
                                "Quelto " + version + " is ready. Restart to update; nothing restarts on its own.");
}

// Clears `in_progress` and wakes the waiting checks when a check is dropped half-way.
struct AbandonGuard {
  Updates* updates;
  std::shared_ptr<CheckGate> gate;
  std::shared_ptr<RunningCheck> mine;
  bool finished = false;
  ~AbandonGuard() {
    if (finished) return;
    updates->status.lock()->in_progress = false;
    mine->finish(CheckOutcome::failed("the update check was stopped"));
    gate->end(mine);
  }
};

}  // namespace

asio::awaitable<CheckOutcome> check_for_updates(shell::AppHandle app) {
  Updates* updates = try_updates_state(app);
  if (updates == nullptr) missing_updates_state();
  {
    auto status = updates->status.lock();
    if (status->ready_version) co_return CheckOutcome::version(*status->ready_version);
  }

  auto* checks = app.try_state<UpdateChecks>();
  if (checks == nullptr) core::fatal("state() called before manage() for quelto_lib::UpdateChecks");
  std::shared_ptr<RunningCheck> mine;
  if (auto running = checks->gate->join_or_begin(mine)) co_return co_await running->wait();

  AbandonGuard guard{updates, checks->gate, mine};
  std::optional<std::string> ready_now;
  {
    // A check that ended between the short-cut and the gate may have installed one meanwhile.
    auto status = updates->status.lock();
    if (status->ready_version)
      ready_now = *status->ready_version;
    else
      status->in_progress = true;
  }
  CheckOutcome outcome;
  if (ready_now) {
    outcome = CheckOutcome::version(*ready_now);
  } else {
    const std::string feed = feed_address(start_url());
    outcome = co_await ask_and_install(app, feed);

    {
      auto status = updates->status.lock();
      status->in_progress = false;
      status->last_checked = unix_seconds_now();
      status->last_error = outcome.error;
    }
    if (outcome.error)
      log_update(app, "FAILED: " + *outcome.error);
    else if (const std::string* version = outcome.version_text())
      log_update(app, "installed " + *version + "; restart to use it");
    else
      log_update(app, "up to date");
    if (const std::string* version = outcome.version_text()) announce(app, *updates, *version);
  }
  guard.finished = true;
  mine->finish(outcome);
  checks->gate->end(mine);
  co_return outcome;
}

}  // namespace quelto_lib
