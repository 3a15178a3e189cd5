// The program's shared update state: status, the tray's restart item and the badge count, each
// behind its own lock; and the status object built from it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace quelto_lib {

struct UpdateStatus {
  std::optional<std::uint64_t> last_checked;  // whole seconds since 1970, when the last check finished
  std::optional<std::string> ready_version;   // installed and waiting for a restart
  std::optional<std::string> last_error;
  std::optional<std::string> notified_version;
  bool in_progress = false;
};

// A value behind a plain exclusive lock; reached only through `lock()`.
template <class T>
class Guarded {
 public:
  class Access {
   public:
    Access(std::mutex& m, T& v) : lock_(m), value_(v) {}
    T& operator*() const { return value_; }
    T* operator->() const { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };
  Guarded() = default;
  Guarded(Guarded&& other) noexcept : value_(std::move(other.value_)) {}
  Access lock() { return Access(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

struct Updates {
  Guarded<UpdateStatus> status;
  Guarded<std::optional<shell::MenuItemHandle>> restart_item;
  Guarded<std::int64_t> badge_count;
};

// The registered `Updates`, or nothing when none is registered.
Updates* try_updates_state(const shell::AppHandle& app);
// The registered `Updates`; stops the program when none is registered.
Updates& updates_state(const shell::AppHandle& app);
// Stops the program with the message for a missing `Updates`.
[[noreturn]] void missing_updates_state();

// The status object: `checking`, `lastChecked`, `lastError`, `ready`, `updatesOn`, `version`.
nlohmann::json status_json(const shell::AppHandle& app);

}  // namespace quelto_lib
