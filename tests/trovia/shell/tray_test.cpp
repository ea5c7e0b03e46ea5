/*
 * Checks the tray, the placement of the window and the handling of a second start against fakes
 * that record calls and touch no desktop. FakeApp lends its FakeWindow to the shell functions, and
 * FakeTrayHost keeps the TrayIcon that build_tray installs, so a test can fire the menu handler
 * itself. Showing and hiding change the window's visible flag, so both the steps and their result
 * can be checked. Log lines are read back through LogCapture.
 */
#include "src/shell/tray.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/trovia/shell/log_capture.h"

namespace trovia::shell {
namespace {

// Tests set the answers in the public fields and read the records from them. Moves go to a list of
// their own and monitor queries are not recorded, so the exact comparisons of calls see only
// visibility, focus and unminimize steps.
class FakeWindow final : public Window {
 public:
  std::string_view label() const override { return "main"; }
  DesktopResult<bool> is_visible() override {
    calls.push_back("is_visible");
    return visible;
  }
  DesktopResult<> show() override { return record("show", [&] { visible = true; }); }
  DesktopResult<> hide() override { return record("hide", [&] { visible = false; }); }
  DesktopResult<> set_focus() override { return record("focus", [] {}); }
  DesktopResult<> unminimize() override { return record("unminimize", [] {}); }
  DesktopResult<std::vector<Monitor>> available_monitors() override {
    if (!monitors_error.empty()) return std::unexpected(monitors_error);
    return monitors;
  }
  DesktopResult<std::optional<Monitor>> primary_monitor() override { return primary; }
  DesktopResult<CursorPosition> cursor_position() override {
    if (!cursor) return std::unexpected("no pointer");
    return *cursor;
  }
  DesktopResult<PhysicalSize> inner_size() override { return size; }
  DesktopResult<> set_outer_position(std::int32_t x, std::int32_t y) override {
    moves.emplace_back(x, y);
    return {};
  }

  bool visible = false;
  std::vector<std::string> calls;
  std::vector<Monitor> monitors;
  // When not empty, available_monitors fails with this text.
  std::string monitors_error;
  std::optional<Monitor> primary;
  // While unset, cursor_position fails with "no pointer".
  std::optional<CursorPosition> cursor;
  PhysicalSize size{1400, 1000};
  std::vector<std::pair<std::int32_t, std::int32_t>> moves;

 private:
  // Notes the name, then applies the change and reports success, so a recorded call cannot fail.
  template <typename F>
  DesktopResult<> record(std::string name, F change) {
    calls.push_back(std::move(name));
    change();
    return {};
  }
};

class FakeApp final : public ShellApp {
 public:
  FakeApp() : context_(context::build_app_context()) {}
  const context::AppContext& context() const override { return context_; }
  Window* main_window() override { return has_window ? &window : nullptr; }
  void emit(std::string_view name, std::string payload) override {
    log.push_back("emit " + std::string(name) + " " + payload);
  }
  void start_reindex() override { log.push_back("reindex"); }
  // Really ends the process, as [[noreturn]] demands, so a test may reach it only inside a death
  // test.
  [[noreturn]] void exit(int status) override { std::_Exit(status); }

  FakeWindow window;
  bool has_window = true;
  std::vector<std::string> log;

 private:
  context::AppContext context_;
};

class FakeTrayHost final : public TrayHost {
 public:
  DesktopResult<> install(TrayIcon icon) override {
    installed = std::move(icon);
    return {};
  }
  std::optional<TrayIcon> installed;
};

TEST(Tray, HasItsFourItemsAndTheirHandlers) {
  FakeApp app;
  FakeTrayHost host;
  ASSERT_TRUE(build_tray(app, host));
  ASSERT_TRUE(host.installed);
  const TrayIcon& icon = *host.installed;
  EXPECT_EQ(icon.icon.width, 256u);
  EXPECT_FALSE(icon.menu_on_left_click);
  ASSERT_EQ(icon.menu.size(), 4u);
  const std::tuple<std::string, std::string, bool> expected[] = {
      {"version", "trovia v0.2.8", false}, {"reindex", "Reindex", true}, {"hide", "Hide Window", true}, {"quit", "Quit", true}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(icon.menu[i].id, std::get<0>(expected[i]));
    EXPECT_EQ(icon.menu[i].text, std::get<1>(expected[i]));
    EXPECT_EQ(icon.menu[i].enabled, std::get<2>(expected[i]));
  }

  // Reindex: the event first, then the procedure; the version item does nothing.
  icon.on_menu_event("version");
  icon.on_menu_event("reindex");
  // One log takes both events and reindex starts, so this comparison proves their order and also
  // that "version" added nothing.
  EXPECT_EQ(app.log, (std::vector<std::string>{R"(emit reindex {"message":""})", "reindex"}));
  EXPECT_TRUE(app.window.calls.empty());

  // Hide Window toggles: a hidden window is shown and focused, a shown one hidden.
  icon.on_menu_event("hide");
  EXPECT_TRUE(app.window.visible);
  EXPECT_EQ(app.window.calls, (std::vector<std::string>{"is_visible", "show", "focus"}));
  icon.on_menu_event("hide");
  EXPECT_FALSE(app.window.visible);
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end this test run.
  EXPECT_EXIT(icon.on_menu_event("quit"), ::testing::ExitedWithCode(0), "");
}

TEST(Tray, IconClicksShowOrToggleTheWindow) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  // The last member of the event is true for a release and false for a press.
  struct Case {
    TrayIconEvent event;
    bool visible_before;
    bool visible_after;
  };
  const Case cases[] = {
      {{K::Click, B::Left, true}, false, true},    // a release shows
      {{K::Click, B::Left, true}, true, true},     // and keeps it shown
      {{K::Click, B::Left, false}, false, false},  // a press alone does nothing
      {{K::DoubleClick, B::Left, false}, true, false},
      {{K::DoubleClick, B::Left, false}, false, true},
      {{K::Click, B::Right, true}, false, false},
      {{K::DoubleClick, B::Middle, false}, false, false},
      {{K::Enter, B::Left, true}, false, false},
      {{K::Move, B::Left, true}, true, true},
  };
  for (const Case& c : cases) {
    FakeApp app;
    app.window.visible = c.visible_before;
    on_tray_icon_event(app, c.event);
    EXPECT_EQ(app.window.visible, c.visible_after) << static_cast<int>(c.event.kind) << static_cast<int>(c.event.button);
    // Clicks show the window where it was; they do not place it on the cursor's monitor.
    EXPECT_TRUE(app.window.moves.empty());
  }
  // A physical double click: release, double click, release leaves the window shown.
  FakeApp app;
  // Starting hidden, the first release shows the window, the double click toggles it to hidden and
  // the last release shows it again.
  on_tray_icon_event(app, {K::Click, B::Left, true});
  on_tray_icon_event(app, {K::DoubleClick, B::Left, false});
  on_tray_icon_event(app, {K::Click, B::Left, true});
  EXPECT_TRUE(app.window.visible);
  // Without a main window every handler does nothing.
  FakeApp bare;
  bare.has_window = false;
  on_tray_menu_event(bare, "hide");
  on_tray_icon_event(bare, {K::DoubleClick, B::Left, false});
  // The fake's window still exists although main_window returns null, so an empty list proves that
  // no handler reached it.
  EXPECT_TRUE(bare.window.calls.empty());
}

TEST(WindowPlacement, CentresOnTheCursorsMonitorOnceUntilTheCursorMoves) {
  testing::LogCapture logs;
  FakeWindow window;
  // Side by side, the first monitor spans x from 0 to 1920 and the second from 1920 to 4480.
  window.monitors = {Monitor{"left", 0, 0, 1920, 1080}, Monitor{"right", 1920, 0, 2560, 1440}};
  window.primary = window.monitors[0];
  LastMonitorName last;

  window.cursor = CursorPosition{2000.4, 10};
  move_window_to_cursor_monitor(window, last);
  ASSERT_EQ(window.moves.size(), 1u);
  // Centred by half the spare room: x is 1920 + (2560 - 1400) / 2 = 2500 and y is (1440 - 1000) /
  // 2 = 220.
  EXPECT_EQ(window.moves[0], std::make_pair(2500, 220));
  EXPECT_EQ(last.name, "right");
  EXPECT_TRUE(logs.contains("DEBUG Window moved to monitor: right"));

  // The name kept in last matches the cursor's monitor, so the window stays put, even if the user
  // has moved it since.
  move_window_to_cursor_monitor(window, last);
  EXPECT_EQ(window.moves.size(), 1u);
  EXPECT_TRUE(logs.contains("DEBUG Currently on the same monitor"));

  // Both edges count, and the first monitor listed wins.
  window.cursor = CursorPosition{1920, 1080};
  move_window_to_cursor_monitor(window, last);
  ASSERT_EQ(window.moves.size(), 2u);
  // The point (1920, 1080) touches both monitors and "left" is listed first: (1920 - 1400) / 2 =
  // 260 and (1080 - 1000) / 2 = 40.
  EXPECT_EQ(window.moves[1], std::make_pair(260, 40));
  EXPECT_EQ(last.name, "left");
}

TEST(WindowPlacement, FallsBackToThePrimaryMonitorAndLogsEachFailure) {
  testing::LogCapture logs;
  FakeWindow window;
  window.monitors = {Monitor{"left", 0, 0, 1920, 1080}};
  window.primary = Monitor{std::nullopt, 0, 0, 1000, 800};  // no name: never the same monitor
  window.size = {1400, 1000};
  LastMonitorName last;

  move_window_to_cursor_monitor(window, last);  // the cursor cannot be read
  EXPECT_TRUE(logs.contains("ERROR Failed to get cursor position: no pointer"));
  ASSERT_EQ(window.moves.size(), 1u);
  // (1000 - 1400) / 2 = -200 and (800 - 1000) / 2 = -100: the offset is not held at zero, so the
  // window overhangs equally on both sides.
  EXPECT_EQ(window.moves[0], std::make_pair(-200, -100));  // larger than the monitor
  // The move happened, yet there is no name to keep, so a later call cannot be skipped as being on
  // the same monitor.
  EXPECT_FALSE(last.name);

  window.cursor = CursorPosition{5000, 5000};  // on no monitor
  // With no primary monitor either, there is nothing to centre on, and the move count stays at
  // one.
  window.primary.reset();
  move_window_to_cursor_monitor(window, last);
  EXPECT_TRUE(logs.contains("ERROR No monitor found!"));
  EXPECT_EQ(window.moves.size(), 1u);

  window.monitors_error = "display gone";
  move_window_to_cursor_monitor(window, last);
  EXPECT_TRUE(logs.contains("ERROR Failed to get monitors: display gone"));
  EXPECT_EQ(window.moves.size(), 1u);
}

TEST(SecondInstance, ShowsFocusesAndRestoresTheWindowAndLogsNoSignInCode) {
  testing::LogCapture logs;
  FakeApp app;
  app.window.monitors = {Monitor{"only", 0, 0, 1920, 1080}};
  app.window.cursor = CursorPosition{5, 5};
  const std::vector<std::string> args = {"trovia://oauth/callback?code=secret&state=s"};
  // This name is shared by the whole process. If it already held "only", placement would be
  // skipped and the single move expected below would not happen.
  LAST_MONITOR_NAME().name.reset();
  on_second_instance(app, args, "/home/u");
  // The window is shown without first asking whether it is visible, unlike the menu item, which
  // toggles.
  EXPECT_EQ(app.window.calls, (std::vector<std::string>{"show", "focus", "unminimize"}));
  EXPECT_EQ(app.window.moves.size(), 1u);
  EXPECT_TRUE(logs.contains(R"(INFO Another instance detected with args: ["trovia://oauth/callback?…"], cwd: /home/u)"));
  EXPECT_TRUE(logs.contains("INFO Main window shown and focused"));
  // Looks through every captured line, since the code could also leak from a message other than
  // the one checked above.
  for (const std::string& line : logs.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace
}  // namespace trovia::shell
