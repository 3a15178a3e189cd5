/*
 * Finds the app's registered Updates and turns its status into the page's status object. A lookup
 * that finds none stops the program through missing_updates_state.
 */
#include "updates/state.hpp"

#include "core/fatal.hpp"

namespace quelto_lib {

Updates* try_updates_state(const shell::AppHandle& app) { return app.try_state<Updates>(); }

void missing_updates_state() { core::fatal("state() called before manage() for quelto_lib::Updates"); }

Updates& updates_state(const shell::AppHandle& app) {
  Updates* updates = try_updates_state(app);
  if (updates == nullptr) missing_updates_state();
  return *updates;
}

nlohmann::json status_json(const shell::AppHandle& app) {
  Updates* updates = try_updates_state(app);
  if (updates == nullptr) missing_updates_state();
  // nlohmann::json keeps object keys in byte order, so the text lists them sorted whatever the
  // order of insertion.
  nlohmann::json object = nlohmann::json::object();
  // The status lock stays held until the function returns, so every field comes from one
  // consistent state.
  const auto status = updates->status.lock();
  object["version"] = app.package_info().package_version.to_string();
  object["updatesOn"] = true;
  // A missing value is written as JSON null, not left out, so all six keys are always present.
  object["ready"] = status->ready_version ? nlohmann::json(*status->ready_version) : nlohmann::json(nullptr);
  object["checking"] = status->in_progress;
  object["lastError"] = status->last_error ? nlohmann::json(*status->last_error) : nlohmann::json(nullptr);
  object["lastChecked"] = status->last_checked ? nlohmann::json(*status->last_checked) : nlohmann::json(nullptr);
  return object;
}

}  // namespace quelto_lib
