#include "desktop/main_window.hpp"

#include "core/startup_trace.hpp"
#include "desktop/navigation.hpp"

namespace quelto_lib {

shell::WindowSpec main_window_spec(const shell::AppHandle& app, const url::Url& start) {
  shell::WindowSpec spec;
  spec.label = std::string(kMainWindowLabel);
  spec.url = start.href();
  spec.title = "Quelto";
  spec.width = 1180;
  spec.height = 820;
  spec.min_width = 720;
  spec.min_height = 520;
  spec.transparent_title_bar = true;
  spec.hidden_title = true;
  // The window belongs to the app, so its handlers hold the app weakly.
  spec.on_navigation = [weak = app.downgrade()](std::string_view text) {
    core::startup_trace("navigation decision");
    const auto app = weak.upgrade();
    // Fail closed: an address the parser cannot read may still be one the engine reads, and
    // then nothing tells where it leads. It is refused and handed to nobody.
    const auto url = url::Url::parse(text);
    return app && url && on_navigation(*app, *url);
  };
  spec.on_new_window = [weak = app.downgrade()](std::string_view text, shell::WindowFeatures features) {
    const auto app = weak.upgrade();
    const auto url = url::Url::parse(text);
    return app && url ? on_new_window(*app, *url, features) : shell::NewWindowAnswer::deny;
  };
  // After the page's web process ended: the same address while the policy allows it.
  spec.reload_address = [start = start.href()](std::string_view shown) {
    const auto url = url::Url::parse(shown);
    return url && is_allowed_navigation(*url) ? std::string(shown) : start;
  };
  return spec;
}

core::Status create_main_window(const shell::AppHandle& app, const url::Url& start) {
  return app.create_window(main_window_spec(app, start));
}

}  // namespace quelto_lib
