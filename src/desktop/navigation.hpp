// The main window's start URL and the policy that keeps it on the service and its partner sites.
#pragma once

#include <string_view>

#include "shell/app.hpp"
#include "url/url.hpp"

namespace quelto_lib {

// The built-in start URL, parsed anew on each call; stops the program when it does not parse.
url::Url start_url();
// The same for any text (what `start_url` does with the built-in one).
url::Url parse_start_url(std::string_view text);

bool host_matches(std::string_view host, std::string_view domain);
bool is_allowed_navigation(const url::Url& url);

// Navigation decision: true lets the web view go on; a refused address goes to the browser.
bool on_navigation(const shell::AppHandle& app, const url::Url& url);
// New-window decision: always deny; web addresses go to the browser.
shell::NewWindowAnswer on_new_window(const shell::AppHandle& app, const url::Url& url, shell::WindowFeatures features);

}  // namespace quelto_lib
