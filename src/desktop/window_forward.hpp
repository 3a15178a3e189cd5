// Bringing the main window forward, and the run-event callback (close hides; reopen and a click on
// a notification show).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace quelto_lib {

// Routes the page to its desk unless it is there, then focuses the desk input.
inline constexpr std::string_view desk_route_script =
    "if (!location.hash.startsWith('#/desk')) location.hash = '#/desk'; setTimeout(() => "
    "document.querySelector('.desk-input textarea')?.focus(), 300);";

void show_main_window(const shell::AppHandle& app, bool focus_desk);
void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event);
// A second launch handed itself over: bring the window forward; its arguments are not used.
void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace quelto_lib
