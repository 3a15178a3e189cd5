#include "updates/check.hpp"

#include "core/fatal.hpp"
#include "desktop/navigation.hpp"
#include "desktop/tray.hpp"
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

// A check holds the app strongly only between its waits: the app's runtime owns the suspended
// check, so a strong hold there would keep the app alive for good.
std::optional<shell::AppHandle> hold(const shell::WeakAppHandle& weak) { return weak.upgrade(); }

// Runs steps 3 to 7: the feed, then download, signature and installation.
asio::awaitable<CheckOutcome> ask_and_install(shell::WeakAppHandle weak, const std::string& feed) {
  std::optional<updater::Updater> built;
  {
    const auto app = hold(weak);
    if (!app) co_return CheckOutcome::failed("the app has ended");
    updater::UpdaterBuilder builder = updater::new_updater_builder(*app);
    if (auto ok = builder.set_endpoints({feed}); !ok)
      co_return CheckOutcome::failed("endpoint " + feed + ": " + ok.error());
    auto made = builder.build();
    if (!made) co_return CheckOutcome::failed("build: " + made.error());
    built.emplace(std::move(*made));
  }
  const updater::Updater& updater = *built;

  auto found = co_await updater.check_update();
  if (!found) co_return CheckOutcome::failed("check " + feed + ": " + found.error());
  if (!*found) co_return CheckOutcome::nothing();
  const updater::UpdateRelease& release = **found;
  const std::string& version = release.version;
  if (const auto app = hold(weak)) log_update(*app, "found " + version + ", downloading");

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
    app.show_notification(std::string(kNotificationTitle),
                          "Quelto " + version + " is ready. Restart to update; nothing restarts on its own.",
                          /*quiet=*/true);
}

// Clears `in_progress` and wakes the waiting checks when a check is dropped half-way.
struct AbandonGuard {
  shell::WeakAppHandle weak;
  std::shared_ptr<CheckGate> gate;
  std::shared_ptr<RunningCheck> mine;
  bool finished = false;
  ~AbandonGuard() {
    // With the app gone, so is everything a waiting check could be woken for.
    const auto app = weak.upgrade();
    if (finished || !app) return;
    if (Updates* updates = try_updates_state(*app)) updates->status.lock()->in_progress = false;
    mine->finish(CheckOutcome::failed("the update check was stopped"));
    gate->end(mine);
  }
};

}  // namespace

asio::awaitable<CheckOutcome> check_for_updates(shell::AppHandle app_handle) {
  std::optional<shell::AppHandle> app(std::move(app_handle));
  const shell::WeakAppHandle weak = app->downgrade();
  Updates* updates = try_updates_state(*app);
  if (updates == nullptr) missing_updates_state();
  {
    auto status = updates->status.lock();
    if (status->ready_version) co_return CheckOutcome::version(*status->ready_version);
  }

  auto* checks = app->try_state<UpdateChecks>();
  if (checks == nullptr) core::fatal("state() called before manage() for quelto_lib::UpdateChecks");
  const std::shared_ptr<CheckGate> gate = checks->gate;
  std::shared_ptr<RunningCheck> mine;
  if (auto running = gate->join_or_begin(mine)) {
    app.reset();
    co_return co_await running->wait();
  }

  AbandonGuard guard{weak, gate, mine};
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
    app.reset();
    outcome = co_await ask_and_install(weak, feed);
    app = hold(weak);
    if (!app) co_return outcome;
    updates = try_updates_state(*app);
    {
      auto status = updates->status.lock();
      status->in_progress = false;
      status->last_checked = unix_seconds_now();
      status->last_error = outcome.error;
    }
    if (outcome.error)
      log_update(*app, "FAILED: " + *outcome.error);
    else if (const std::string* version = outcome.version_text())
      log_update(*app, "installed " + *version + "; restart to use it");
    else
      log_update(*app, "up to date");
    if (const std::string* version = outcome.version_text()) announce(*app, *updates, *version);
  }
  guard.finished = true;
  mine->finish(outcome);
  gate->end(mine);
  co_return outcome;
}

}  // namespace quelto_lib
