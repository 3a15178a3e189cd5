// The URL opener: hands addresses to the system's default handler for them.
#pragma once

#include <string_view>

#include "shell/app.hpp"

namespace plugins {

class OpenerPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "opener";
  bool on_invoke(const shell::AppHandle& app, std::string_view command, shell::Invoke& invoke) override;
};

// Web, mail, telephone and about: addresses; nothing that could start a program.
bool is_openable_address(std::string_view url);

// Looks the opener up and hands it `url`; an error when no opener is installed or the system
// refuses.
core::Status open_in_browser(const shell::AppHandle& app, std::string_view url);

}  // namespace plugins
