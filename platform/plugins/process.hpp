// Process control for pages: exit and restart.
#pragma once

#include "shell/app.hpp"

namespace plugins {

class ProcessPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "process";
  bool on_invoke(const shell::AppHandle& app, std::string_view command, shell::Invoke& invoke) override;
};

}  // namespace plugins
