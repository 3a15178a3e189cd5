/*
 * Routes the page's IPC calls by command name to four handlers. set_badge parses a count, clamps
 * it, stores it in the shared Updates state and redraws the window badge and the tray.
 * update_status and check_for_update hand off to the update code, and restart_to_update restarts
 * the app only while the update status holds a ready version. read_count_argument turns the JSON
 * body into a signed 64-bit count, or into an error text worded after the value's JSON type by
 * describe_mismatch. An unknown name returns false so the caller can treat the call as unhandled.
 */
#include "desktop/commands.hpp"

#include <algorithm>

#include "core/json_text.hpp"
#include "desktop/main_window.hpp"
#include "desktop/tray.hpp"
#include "updates/loop.hpp"
#include "updates/state.hpp"

namespace quelto_lib {

namespace {

// How a JSON value that is not a signed 64-bit integer is described.
std::string describe_mismatch(const nlohmann::json& value) {
  // Only reached after read_count_argument has accepted every signed integer and every unsigned
  // one up to INT64_MAX. So number_unsigned here means a value above INT64_MAX, e.g.
  // 9223372036854775808, which is worded as an invalid value rather than an invalid type.
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "invalid type: null, expected i64";
    case nlohmann::json::value_t::boolean:
      return "invalid type: boolean `" + value.dump() + "`, expected i64";
    case nlohmann::json::value_t::number_float:
      return "invalid type: floating point `" + value.dump() + "`, expected i64";
    case nlohmann::json::value_t::number_unsigned:
      return "invalid value: integer `" + value.dump() + "`, expected i64";
    case nlohmann::json::value_t::string:
      return "invalid type: string " + core::json_text(value) + ", expected i64";
    case nlohmann::json::value_t::array:
      return "invalid type: sequence, expected i64";
    case nlohmann::json::value_t::object:
      return "invalid type: map, expected i64";
    default:
      return "invalid type, expected i64";
  }
}

void set_badge(const shell::AppHandle& app, shell::Invoke& invoke) {
  // The count is parsed before anything changes, so a bad argument rejects the call and leaves the
  // badge, the shared state and the tray as they were.
  const auto count = read_count_argument(invoke.request);
  if (!count) {
    invoke.responder.reject("invalid args `count` for command `set_badge`: " + count.error());
    return;
  }
  // Clamped to 0..99 for storage and display: 250 becomes 99 and -3 becomes 0. The window badge is
  // cleared when the raw count is zero or less, and tray_title shows no number for a stored 0.
  const std::int64_t limited = std::clamp<std::int64_t>(*count, 0, 99);
  if (const auto window = app.get_window(kMainWindowLabel))
    (void)window->set_badge(*count > 0 ? std::optional<std::int64_t>(limited) : std::nullopt);
  *updates_state(app).badge_count.lock() = limited;
  // The tray reads the count back from the shared state, so it is refreshed only after the store
  // above.
  refresh_tray(app);
  invoke.responder.resolve(nullptr);
}

void restart_to_update(const shell::AppHandle& app, shell::Invoke& invoke) {
  Updates* updates = try_updates_state(app);
  if (updates == nullptr) missing_updates_state();
  // The ready version is read under the status lock. With none the call is rejected; otherwise the
  // app restarts and the responder is never resolved.
  const bool ready = updates->status.lock()->ready_version.has_value();
  if (!ready) {
    invoke.responder.reject("No update is ready.");
    return;
  }
  app.restart();
}

}  // namespace

core::Result<std::int64_t> read_count_argument(const shell::InvokeRequest& request) {
  // A bytes payload has no keys, so it gets its own message. A JSON body must be an object that
  // holds `count`, and a non-object is reported as a missing key.
  const auto* args = std::get_if<nlohmann::json>(&request.body);
  if (args == nullptr)
    return core::error("command set_badge expected a value for key count but the IPC call used a bytes payload");
  if (!args->is_object()) return core::error("command set_badge missing required key count");
  const auto it = args->find("count");
  if (it == args->end()) return core::error("command set_badge missing required key count");
  // Signed integers pass unchanged. An unsigned value passes only if it fits in int64, e.g. 42
  // gives 42, while 2^63 falls through to the mismatch text.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return core::error(describe_mismatch(*it));
}

// Names are compared exactly. Each handler answers through invoke.responder itself, so true only
// means the name was recognised.
bool dispatch_command(const shell::AppHandle& app, shell::Invoke& invoke) {
  const std::string& name = invoke.request.command;
  if (name == "set_badge") {
    set_badge(app, invoke);
  } else if (name == "update_status") {
    invoke.responder.resolve(status_json(app));
  } else if (name == "check_for_update") {
    start_check_command(app, invoke.responder);
  } else if (name == "restart_to_update") {
    restart_to_update(app, invoke);
  } else {
    return false;
  }
  return true;
}

}  // namespace quelto_lib
