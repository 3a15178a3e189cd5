// Desktop notifications for pages: permission queries and sending.
#pragma once

#include "shell/app.hpp"

namespace plugins {

class NotificationPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "notification";
  bool on_invoke(const shell::AppHandle& app, std::string_view command, shell::Invoke& invoke) override;
};

}  // namespace plugins
