// A real window on the GTK backend (run under xvfb-run): when working out the address to load after
// the web process ended throws, the window tries again later instead of staying blank.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "gtk/backend.hpp"
#include "private_bus.hpp"

namespace {

// Serves no assets and refuses every call with a reason, since the page here needs neither.
class QuietHost final : public shell::BackendHost {
 public:
  void on_backend_event(shell::BackendEvent&) override {}
  std::optional<shell::Asset> on_asset_request(std::string_view) override { return std::nullopt; }
  std::optional<std::string> refuse_invoke(const shell::InvokeRequest&) override { return "no bridge here"; }
  void on_invoke(shell::InvokeRequest, shell::InvokeResponder) override {}
};

// Web processes this program started.
std::vector<pid_t> web_processes() {
  // Reads each numeric /proc entry's stat file. The command name lies between the first "(" and
  // the last ")", because the name itself may contain parentheses or spaces. The state and parent
  // pid follow the ")". Zombies are skipped. The kernel cuts command names to 15 characters, hence
  // "WebKitWebProces".
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (state != 'Z' && parent == getpid() && comm.starts_with("WebKitWebProces")) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(WindowReload, AThrowWhileWorkingOutTheAddressSchedulesTheNextReload) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run -a)";
  gtk::Backend backend;
  QuietHost host;
  int asked = 0;
  bool killed = false, reloaded = false;

  shell::WindowSpec spec;
  spec.label = "main";
  spec.url = "about:blank";
  spec.reload_address = [&](std::string_view) -> std::string {
    // The first request for an address throws. The second succeeds and ends the loop with 0, so
    // asked must finish at exactly 2.
    if (++asked == 1) throw std::runtime_error("forced");
    reloaded = true;
    backend.quit(0);
    return "about:blank#again";
  };

  // Kill the page's web process once the first page has loaded; fail if no reload came in time.
  const auto on_ready = [&] {
    ASSERT_TRUE(backend.create_window(spec).has_value());
    g_signal_connect(backend.web_view("main"), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       auto& flag = *static_cast<bool*>(data);
                       // Only the first finished load triggers the kill. The flag is set only if
                       // some web process was found and killed.
                       if (event != WEBKIT_LOAD_FINISHED || flag) return;
                       for (pid_t pid : web_processes()) {
                         kill(pid, SIGKILL);
                         flag = true;
                       }
                     }),
                     &killed);
    // The guard ends the run with 1 if no reload has happened within 20 seconds.
    g_timeout_add_seconds(
        20,
        [](gpointer data) -> gboolean {
          static_cast<gtk::Backend*>(data)->quit(1);
          return G_SOURCE_REMOVE;
        },
        &backend);
  };
  EXPECT_EQ(backend.run(host, on_ready), 0) << "no reload after the throw";
  EXPECT_TRUE(killed);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(reloaded);
  backend.release_windows();
}

}  // namespace
