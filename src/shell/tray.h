// The tray icon and its menu, the show/hide toggle of the main window, its placement on the
// cursor's monitor, and the reaction to a second start of the program.
//
//   menu item  text               enabled  chosen
//   version    "trovia v0.2.8"    no       nothing
//   reindex    "Reindex"          yes      event "reindex" {"message":""}, then the reindex
//   hide       "Hide Window"      yes      toggle_main_window
//   quit       "Quit"             yes      the process ends with status 0
//
//   icon event                     effect
//   left double click              toggle_main_window
//   left button released           show and focus the main window
//   anything else                  nothing (a right click opens the menu)
//
// Threads: everything here runs on the shell's main loop, except that
// move_window_to_cursor_monitor also serves show_main_window; LAST_MONITOR_NAME has its
// own lock for that, held only to compare or to store, never across window calls.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "src/shell/desktop.h"

namespace trovia::shell {

// The monitor the main window was last placed on.
struct LastMonitorName {
  std::mutex mutex;
  std::optional<std::string> name;  // guarded by mutex
};
LastMonitorName& LAST_MONITOR_NAME();

DesktopResult<> build_tray(ShellApp& app, TrayHost& host);
void on_tray_menu_event(ShellApp& app, std::string_view item_id);
void on_tray_icon_event(ShellApp& app, const TrayIconEvent& event);
void toggle_main_window(ShellApp& app);

// Centres `window` on the monitor under the cursor, unless that monitor is the one it was
// last placed on. Failures are logged.
void move_window_to_cursor_monitor(Window& window, LastMonitorName& last = LAST_MONITOR_NAME());

// A second start handed over `args` (program path excluded) from `cwd`; its deep link has
// already been taken by the deep-link plugin.
void on_second_instance(ShellApp& app, std::span<const std::string> args, std::string_view cwd);

}  // namespace trovia::shell
