// Window-state store: the saved file's form, what a saved file restores, tracking of user moves,
// and that the file is written on exit only, in one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <nlohmann/json.hpp>

#include "headless_app.hpp"
#include "window_state/plugin.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::HeadlessApp;
using window_state::SavedWindowState;
using window_state::WindowStatePlugin;

// Not the program's own identifier, which the test harness renames per app: two runs here must
// share one folder (the folder itself is per test).
constexpr const char* kBundle = "test.window-state";

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class WindowState : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "window-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_home_ = old;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (old_config_home_)
      ::setenv("XDG_CONFIG_HOME", old_config_home_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path folder() const { return root_ / kBundle; }
  fs::path file() const { return folder() / ".window-state.json"; }

  void write_file(const std::string& text) const {
    fs::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::optional<std::string> read_file() const {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::unique_ptr<HeadlessApp> start(std::shared_ptr<shell::Plugin> plugin) {
    shell::Builder builder;
    builder.add_plugin(std::string(WindowStatePlugin::kName), std::move(plugin));
    shell::AppContext context;
    context.config.bundle_identifier = kBundle;
    return std::make_unique<HeadlessApp>(std::move(builder), std::move(context));
  }
  // Created 800 x 600 at 100,100 by the headless backend.
  static void create_window(HeadlessApp& app, const std::string& label = "main") {
    shell::WindowSpec spec;
    spec.label = label;
    spec.url = "https://quelto.app/";
    core::Status created = core::error("not run");
    app.handle().run_on_main_sync([&] { created = app.handle().create_window(spec); });
    ASSERT_TRUE(created) << created.error();
  }

  fs::path root_;
  std::optional<std::string> old_config_home_;
};

TEST_F(WindowState, ExitWritesTheWholeMapPretty) {
  // A window not opened in this run keeps its entry.
  write_file(R"({"other": {"width": 640, "height": 480, "x": -20, "y": 30, "prev_x": 5, "prev_y": 6,
                 "maximized": true, "visible": false, "decorated": false, "fullscreen": true}})");
  auto plugin = std::make_shared<WindowStatePlugin>();
  auto app = start(plugin);
  create_window(*app);
  const auto calls = app->backend().calls();
  EXPECT_TRUE(contains(calls, "show_window main"));
  EXPECT_TRUE(contains(calls, "focus_window main"));
  EXPECT_EQ(app->exit(0), 0);

  EXPECT_EQ(read_file(), R"({
  "main": {
    "width": 800,
    "height": 600,
    "x": 100,
    "y": 100,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  },
  "other": {
    "width": 640,
    "height": 480,
    "x": -20,
    "y": 30,
    "prev_x": 5,
    "prev_y": 6,
    "maximized": true,
    "visible": false,
    "decorated": false,
    "fullscreen": true
  }
})");
  // Replaced through a temporary file that does not outlive the write.
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{".window-state.json"});
}

// A file is used only when all of it is valid; otherwise the window opens as created and the next
// exit writes a complete file in its place.
TEST_F(WindowState, SavedFilesAreUsedOnlyWhenWhollyValid) {
  const nlohmann::json complete = nlohmann::json::parse(R"({"width": 1024, "height": 700, "x": 300, "y": 200,
      "prev_x": -2147483648, "prev_y": 2147483647, "maximized": false, "visible": true, "decorated": false,
      "fullscreen": false})");
  // The complete entry with one member set to a raw JSON value, or left out when the value is empty.
  const auto with = [&](const std::string& member, const std::string& raw) {
    nlohmann::json entry = complete;
    if (raw.empty())
      entry.erase(member);
    else
      entry[member] = nlohmann::json::parse(raw);
    return nlohmann::json{{"main", entry}}.dump();
  };
  const SavedWindowState restored{1024, 700, 300, 200, -2147483648, 2147483647, false, true, false, false};
  const SavedWindowState as_created{800, 600, 100, 100, 0, 0, false, true, true, false};

  struct Case {
    const char* name;
    std::string text;
    bool used;
  };
  const Case cases[] = {
      {"complete", with("x", "300"), true},
      {"extra members", with("monitor", R"("DP-1")"), true},
      {"missing fullscreen", with("fullscreen", ""), false},
      {"missing width", with("width", ""), false},
      {"width as text", with("width", R"("1024")"), false},
      {"width as fraction", with("width", "1024.0"), false},
      {"visible as number", with("visible", "1"), false},
      {"decorated null", with("decorated", "null"), false},
      {"negative width", with("width", "-1"), false},
      {"width above 32 bits", with("width", "4294967296"), false},
      {"x above 32 bits", with("x", "2147483648"), false},
      {"y below 32 bits", with("y", "-2147483649"), false},
      {"prev_x huge", with("prev_x", "1e40"), false},
      {"another entry broken", R"({"main": )" + complete.dump() + R"(, "other": {"width": 1}})", false},
      {"entry not an object", R"({"main": [1024, 700]})", false},
      {"top level array", "[" + complete.dump() + "]", false},
      {"garbage", "window state, not json {", false},
      {"truncated", with("x", "300").substr(0, 60), false},
      {"empty file", "", false},
      // The JSON reader would stop at the NUL and take the complete file before it.
      {"NUL then junk", with("x", "300") + std::string("\0junk", 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    write_file(c.text);
    auto plugin = std::make_shared<WindowStatePlugin>();
    auto app = start(plugin);
    create_window(*app);
    const auto window = app->backend().window("main");
    ASSERT_TRUE(window);
    const auto& g = window->geometry;
    EXPECT_EQ(g.inner_size, (c.used ? shell::Size{1024, 700} : shell::Size{800, 600}));
    EXPECT_EQ(g.outer_position, (c.used ? shell::Position{300, 200} : shell::Position{100, 100}));
    EXPECT_EQ(g.decorated, !c.used);
    app->exit(0);

    const auto saved = window_state::parse_saved_states(read_file().value_or(""));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (window_state::SavedStates{{"main", c.used ? restored : as_created}}));
  }
}

TEST_F(WindowState, RestoresSavedGeometry) {
  struct Case {
    const char* name;
    SavedWindowState saved;
    shell::Position position;
    shell::Size size;
    bool maximized, fullscreen, shown;
  };
  const Case cases[] = {
      // Saved while maximised: back at the place it had before it was maximised.
      {"maximized", {1200, 800, 0, 0, 300, 200, true, true, true, false}, {300, 200}, {1200, 800}, true, false, true},
      // No display there any more: the created position, the saved size.
      {"off every display",
       {1024, 700, 5000, 5000, 10, 10, false, true, true, false},
       {100, 100},
       {1024, 700},
       false,
       false,
       true},
      // One corner on a display is enough.
      {"one corner on a display",
       {1024, 700, -1000, -600, 0, 0, false, true, true, false},
       {-1000, -600},
       {1024, 700},
       false,
       false,
       true},
      {"full screen", {1024, 700, 10, 20, 0, 0, false, true, true, true}, {10, 20}, {1024, 700}, false, true, true},
      // Saved hidden: geometry back, not shown, and never hidden either.
      {"hidden", {1024, 700, 10, 20, 0, 0, false, false, true, false}, {10, 20}, {1024, 700}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    write_file(window_state::serialize_saved_states({{"main", c.saved}}));
    auto app = start(std::make_shared<WindowStatePlugin>());
    create_window(*app);
    const auto window = app->backend().window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->geometry.outer_position, c.position);
    EXPECT_EQ(window->geometry.inner_size, c.size);
    EXPECT_EQ(window->geometry.maximized, c.maximized);
    EXPECT_EQ(window->geometry.fullscreen, c.fullscreen);
    EXPECT_TRUE(window->geometry.visible);
    const auto calls = app->backend().calls();
    EXPECT_EQ(contains(calls, "show_window main"), c.shown);
    EXPECT_EQ(contains(calls, "focus_window main"), c.shown);
    EXPECT_FALSE(contains(calls, "hide_window main"));
  }
}

TEST_F(WindowState, TracksUserMovesAndResizes) {
  auto plugin = std::make_shared<WindowStatePlugin>();
  auto app = start(plugin);
  create_window(*app);
  auto& backend = app->backend();

  struct Step {
    const char* name;
    std::function<void()> act;
    SavedWindowState expected;
  };
  const Step steps[] = {
      {"created", [] {}, {800, 600, 100, 100, 0, 0, false, true, true, false}},
      {"moved: the old place becomes the previous one",
       [&] {
         backend.move_window("main", {150, 160});
       },
       {800, 600, 150, 160, 100, 100, false, true, true, false}},
      {"reported again where it is (as after a restore): no move, the previous place stays",
       [&] {
         backend.move_window("main", {150, 160});
       },
       {800, 600, 150, 160, 100, 100, false, true, true, false}},
      {"resized",
       [&] {
         backend.resize_window("main", {1000, 700});
       },
       {1000, 700, 150, 160, 100, 100, false, true, true, false}},
      {"minimised: moves and resizes are not the user's",
       [&] {
         backend.set_window_state("main", false, true);
         backend.move_window("main", {-32000, -32000});
         backend.resize_window("main", {160, 28});
       },
       {1000, 700, 150, 160, 100, 100, false, true, true, false}},
      {"maximised: the move counts, the resize does not",
       [&] {
         backend.set_window_state("main", true, false);
         backend.move_window("main", {0, 0});
         backend.resize_window("main", {1920, 1050});
       },
       {1000, 700, 0, 0, 150, 160, false, true, true, false}},
      {"close request takes the window's state, not its maximised geometry",
       [&] { EXPECT_FALSE(backend.request_close("main")); },
       {1000, 700, 0, 0, 150, 160, true, true, true, false}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(plugin->saved_state("main"), step.expected);
  }
  app->exit(0);

  // The next run opens it maximised over the place it was moved to by hand.
  auto next = start(std::make_shared<WindowStatePlugin>());
  create_window(*next);
  const auto window = next->backend().window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->geometry.outer_position, (shell::Position{150, 160}));
  EXPECT_EQ(window->geometry.inner_size, (shell::Size{1000, 700}));
  EXPECT_TRUE(window->geometry.maximized);
}

// Stands for a process that ends without the exit event (restart, fatal stop): everything but
// `Exit` reaches the store.
struct WithoutExitEvent final : shell::Plugin {
  explicit WithoutExitEvent(std::shared_ptr<WindowStatePlugin> p) : inner(std::move(p)) {}
  core::Status initialize(const shell::AppHandle& app) override { return inner->initialize(app); }
  void on_window_created(const shell::AppHandle& app, std::string_view label) override {
    inner->on_window_created(app, label);
  }
  void on_event(const shell::AppHandle& app, const shell::RunEvent& event) override {
    if (!std::holds_alternative<shell::Exit>(event)) inner->on_event(app, event);
  }
  void on_cleanup() override { inner->on_cleanup(); }
  std::shared_ptr<WindowStatePlugin> inner;
};

TEST_F(WindowState, NothingIsWrittenWithoutTheExitEvent) {
  const std::string saved = window_state::serialize_saved_states(
      {{"main", SavedWindowState{1024, 700, 300, 200, 0, 0, false, true, true, false}}});
  for (const bool file_exists : {true, false}) {
    SCOPED_TRACE(file_exists ? "existing file" : "no file");
    fs::remove_all(folder());
    if (file_exists) write_file(saved);
    {
      auto app = start(std::make_shared<WithoutExitEvent>(std::make_shared<WindowStatePlugin>()));
      create_window(*app);
      app->backend().move_window("main", {400, 300});
      app->backend().resize_window("main", {900, 650});
      create_window(*app, "second");
      EXPECT_FALSE(app->backend().request_close("second"));
      app->exit(0);
    }
    EXPECT_EQ(read_file(), file_exists ? std::optional<std::string>(saved) : std::nullopt);
  }
}

TEST_F(WindowState, AnUnwritablePlaceIsIgnored) {
  struct Case {
    const char* name;
    std::function<void()> block;
    fs::path listed;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      // create_directories and the temporary file both fail.
      {"configuration folder is a file", [&] { std::ofstream(folder()) << "x"; }, root_, {kBundle}},
      // The temporary file is written, then the rename over a folder fails: it must go.
      {"file name taken by a folder",
       [&] { fs::create_directories(file() / "inside"); },
       folder(),
       {".window-state.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    c.block();
    auto app = start(std::make_shared<WindowStatePlugin>());
    create_window(*app);
    EXPECT_EQ(app->exit(0), 0);
    EXPECT_EQ(names_in(c.listed), c.left);
  }
}

}  // namespace
