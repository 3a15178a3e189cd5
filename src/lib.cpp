/*
 * Starts the program. configure_builder registers the shell's plugins, the command dispatcher, the
 * Updates and UpdateChecks state and the setup step. assemble_context builds the app context on a
 * thread with an 8 MiB stack, and run builds the app from both and runs it with on_run_event.
 * setup_app then creates the main window, the tray and the hot key, stores the restart item in the
 * update state and starts the update task. A failure to build the app or to spawn the thread stops
 * the program, while a window or tray failure is returned from setup.
 */
#include "lib.hpp"

#include "core/fatal.hpp"
#include "core/startup_trace.hpp"
#include "manifest/context.hpp"
#include "plugins/global_shortcut.hpp"
#include "plugins/notification.hpp"
#include "plugins/opener.hpp"
#include "plugins/process.hpp"
#include "single_instance/single_instance_plugin.hpp"
#include "window_state/plugin.hpp"
#include "build_settings.hpp"
#include "desktop/commands.hpp"
#include "desktop/hot_key.hpp"
#include "desktop/main_window.hpp"
#include "desktop/navigation.hpp"
#include "shell/thread.hpp"
#include "desktop/tray.hpp"
#include "desktop/window_forward.hpp"
#include "updater/updater.hpp"
#include "updates/check.hpp"
#include "updates/loop.hpp"
#include "updates/state.hpp"

namespace quelto_lib {

shell::Builder configure_builder() {
  shell::Builder builder;
  // The updater gets the public key fixed at build time.
  builder.add_plugin(std::string(updater::UpdaterPlugin::kName),
                     std::make_shared<updater::UpdaterPlugin>(std::string(quelto::settings::kUpdaterPublicKey)));
  builder.add_plugin(std::string(single_instance::SingleInstancePlugin::kName),
                     std::make_shared<single_instance::SingleInstancePlugin>(on_second_instance));
  builder.add_plugin(std::string(window_state::WindowStatePlugin::kName),
                     std::make_shared<window_state::WindowStatePlugin>());
  builder.add_plugin(std::string(plugins::NotificationPlugin::kName), std::make_shared<plugins::NotificationPlugin>());
  builder.add_plugin(std::string(plugins::OpenerPlugin::kName), std::make_shared<plugins::OpenerPlugin>());
  builder.add_plugin(std::string(plugins::ProcessPlugin::kName), std::make_shared<plugins::ProcessPlugin>());
  // The desk shortcut is captured by value, and each hot-key event is compared against it in
  // on_global_shortcut.
  builder.add_plugin(std::string(plugins::GlobalShortcutPlugin::kName),
                     std::make_shared<plugins::GlobalShortcutPlugin>(
                         [desk = desk_shortcut()](const shell::AppHandle& app, const shell::HotKey& key,
                                                  shell::HotKeyState state) { on_global_shortcut(desk, app, key, state); }));
  builder.invoke_handler(dispatch_command);
  // Both state objects are managed here because commands, the tray and setup later look them up
  // through the AppHandle.
  builder.manage_state(Updates{});
  builder.manage_state(UpdateChecks{});
  // Setup registers the same shortcut value the plugin filters on, so the registered key and the
  // compared key agree.
  builder.setup([desk = desk_shortcut()](shell::App& app) { return setup_app(app, desk); });
  return builder;
}

shell::AppContext assemble_context() {
  // build_context runs on a named thread with kContextThreadStack of stack, and its result is
  // joined back; a failed spawn stops the program.
  auto thread = shell::spawn_thread_with_stack<shell::AppContext>("context-build", kContextThreadStack, build_context);
  if (!thread) core::fatal("unable to create thread with 8MiB stack");
  return thread->join();
}

core::Status setup_app(shell::App& app, shell::HotKey desk) {
  core::startup_trace("setup started");
  const shell::AppHandle handle = app.handle();
  const url::Url start = start_url();
  // A window error returns from setup before the tray, the hot key or the update task exist.
  if (auto ok = create_main_window(handle, start); !ok) return ok;
  core::startup_trace("main window created");

  auto menu = build_tray_menu(handle);
  if (!menu) return std::unexpected(menu.error());
  if (auto ok = build_tray(handle, *menu); !ok) return ok;

  // Without the hot key the program runs on; the menu still shows the accelerator.
  (void)global_shortcut_manager(handle).register_hot_key(handle, desk);

  // The main thread takes this lock here and never again: the update check holds it while it
  // waits for the main thread.
  *updates_state(handle).restart_item.lock() = menu->restart;

  // The update task starts last, after the restart item has been stored for it.
  start_update_task(handle);
  core::startup_trace("setup done");
  return {};
}

void run() {
  shell::Builder builder = configure_builder();
  core::startup_trace("builder configured");
  shell::AppContext context = assemble_context();
  core::startup_trace("context assembled");
  auto app = shell::build_app(std::move(builder), std::move(context));
  // A build failure stops the program with the shell's error.
  if (!app) core::fatal("error while building Quelto", app.error());
  core::startup_trace("app built");
  shell::run_app(std::move(*app), on_run_event);
}

// Declared [[noreturn]]; it only forwards to run.
void app_main() { run(); }

}  // namespace quelto_lib
