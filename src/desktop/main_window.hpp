// Creating the main window on the start URL with its navigation and new-window handlers.
#pragma once

#include "shell/app.hpp"
#include "url/url.hpp"

namespace quelto_lib {

inline constexpr std::string_view kMainWindowLabel = "main";

shell::WindowSpec main_window_spec(const shell::AppHandle& app, const url::Url& start);
core::Status create_main_window(const shell::AppHandle& app, const url::Url& start);

}  // namespace quelto_lib
