#include "lib.hpp"

#include "core/fatal.hpp"
#include "manifest/context.hpp"
#include "plugins/opener.hpp"
#include "plugins/process.hpp"
#include "shell/main_window.hpp"
#include "shell/navigation.hpp"
#include "shell/thread.hpp"
#include "shell/window_forward.hpp"
#include "updates/loop.hpp"
#include "updates/state.hpp"

namespace quelto_lib {

shell::Builder configure_builder() {
  shell::Builder builder;
  builder.add_plugin(std::string(plugins::OpenerPlugin::kName), std::make_shared<plugins::OpenerPlugin>());
  builder.add_plugin(std::string(plugins::ProcessPlugin::kName), std::make_shared<plugins::ProcessPlugin>());
  builder.manage_state(Updates{});
  builder.setup(setup_app);
  return builder;
}

shell::AppContext assemble_context() {
  auto thread = shell::spawn_thread_with_stack<shell::AppContext>("context-build", kContextThreadStack, build_context);
  if (!thread) core::fatal("unable to create thread with 8MiB stack");
  return thread->join();
}

core::Status setup_app(shell::App& app) {
  const shell::AppHandle handle = app.handle();
  const url::Url start = start_url();
  if (auto ok = create_main_window(handle, start); !ok) return ok;
  start_update_task(handle);
  return {};
}

void run() {
  shell::Builder builder = configure_builder();
  shell::AppContext context = assemble_context();
  auto app = shell::build_app(std::move(builder), std::move(context));
  if (!app) core::fatal("error while building Quelto", app.error());
  shell::run_app(std::move(*app), on_run_event);
}

void app_main() { run(); }

}  // namespace quelto_lib
