/*
 * Builds the tray icon and turns its menu and click events into actions on the application and its
 * main window: show, hide, reindex or quit. It also reacts to a second start by bringing the
 * window to the monitor under the cursor. The callbacks installed by build_tray lead to the two
 * event handlers, which share one toggle and one show-and-focus helper. Placement compares the
 * target monitor's name with a remembered one, so a window the user has since moved within that
 * monitor is left where it is.
 */
#include "src/shell/tray.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "src/shell/deep_links.h"
#include "tessera/core/check.h"
#include "tessera/log/log.h"

namespace trovia::shell {

namespace {

constexpr std::string_view UI_TARGET = "trovia::ui";

// Rounds half away from zero and saturates; not a number gives 0.
std::int32_t to_i32(double v) {
  // NaN has to go first: both limit comparisons below are false for it, and it would reach the
  // cast.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Converting a double outside the target's range is undefined behaviour, so the limits, and with
  // them the infinities, are settled before the cast.
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// Widened to 64 bits so that a negative origin and a large extent add up correctly: x -1920 with
// width 1920 ends at 0. Both edges count as inside, so a point on the border of two monitors
// matches both and the caller takes the first listed.
bool contains(const Monitor& m, std::int32_t x, std::int32_t y) {
  const std::int64_t right = static_cast<std::int64_t>(m.x) + m.width;
  const std::int64_t bottom = static_cast<std::int64_t>(m.y) + m.height;
  return m.x <= x && x <= right && m.y <= y && y <= bottom;
}

void show_and_focus(Window& window) {
  (void)window.show();
  (void)window.set_focus();
}

}  // namespace

// Initialisation of a local static is thread-safe, so first calls from two threads get the same
// object.
LastMonitorName& LAST_MONITOR_NAME() {
  static LastMonitorName* last = new LastMonitorName();  // never freed: read until exit
  return *last;
}

DesktopResult<> build_tray(ShellApp& app, TrayHost& host) {
  const context::AppContext& ctx = app.context();
  TrayIcon icon;
  icon.icon = ctx.default_window_icon;
  // A missing icon ends the process here instead of coming back as an error of the install.
  if (icon.icon.rgba.empty()) tessera::core::abort_with("the application has no default window icon");
  // The first field of each entry is the id that on_tray_menu_event compares; an id changed here
  // must change there too. "version" has no branch there.
  icon.menu = {
      {"version", fmt::format("{} v{}", ctx.package_info.name, ctx.package_version().to_string()), false},
      {"reindex", "Reindex", true},
      {"hide", "Hide Window", true},
      {"quit", "Quit", true},
  };
  // Left clicks are kept for on_tray_icon_event, which shows the window or toggles it.
  icon.menu_on_left_click = false;
  // Both callbacks hold `app` by reference, so it must outlive the installed icon.
  icon.on_menu_event = [&app](std::string_view id) { on_tray_menu_event(app, id); };
  icon.on_icon_event = [&app](const TrayIconEvent& event) { on_tray_icon_event(app, event); };
  return host.install(std::move(icon));
}

void on_tray_menu_event(ShellApp& app, std::string_view item_id) {
  if (item_id == "reindex") {
    app.emit("reindex", R"({"message":""})");
    app.start_reindex();
  } else if (item_id == "hide") {
    toggle_main_window(app);
  } else if (item_id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(ShellApp& app, const TrayIconEvent& event) {
  if (event.button != TrayIconEvent::Button::Left) return;
  if (event.kind == TrayIconEvent::Kind::DoubleClick) {
    // Only a double click can hide the window; a single click shows it, whatever its state.
    toggle_main_window(app);
  } else if (event.kind == TrayIconEvent::Kind::Click && event.button_up) {
    if (Window* window = app.main_window()) show_and_focus(*window);
  }
}

void toggle_main_window(ShellApp& app) {
  Window* window = app.main_window();
  if (window == nullptr) return;
  const DesktopResult<bool> visible = window->is_visible();
  // A failed visibility query counts as hidden, so the toggle then shows the window rather than
  // hiding it.
  if (visible && *visible) {
    (void)window->hide();
  } else {
    show_and_focus(*window);
  }
}

void move_window_to_cursor_monitor(Window& window, LastMonitorName& last) {
  const DesktopResult<std::vector<Monitor>> monitors = window.available_monitors();
  if (!monitors) {
    LOG_ERROR(UI_TARGET, "Failed to get monitors: {}", monitors.error());
    return;
  }
  // Stays empty when the cursor cannot be read or lies on no listed monitor; both cases fall back
  // to the primary monitor.
  std::optional<Monitor> target;
  if (const DesktopResult<CursorPosition> cursor = window.cursor_position()) {
    const std::int32_t x = to_i32(cursor->x);
    const std::int32_t y = to_i32(cursor->y);
    for (const Monitor& m : *monitors) {
      if (contains(m, x, y)) {
        target = m;
        break;
      }
    }
  } else {
    LOG_ERROR(UI_TARGET, "Failed to get cursor position: {}", cursor.error());
  }
  if (!target) {
    DesktopResult<std::optional<Monitor>> primary = window.primary_monitor();
    if (!primary || !*primary) {
      LOG_ERROR(UI_TARGET, "No monitor found!");
      return;
    }
    target = std::move(**primary);
  }
  // The lock covers the comparison alone and is released before the window calls below. With
  // nothing remembered yet the names differ and the window is moved; a monitor without a name
  // skips the check and is centred on each time.
  if (target->name) {
    std::lock_guard lock(last.mutex);
    if (last.name == target->name) {
      LOG_DEBUG(UI_TARGET, "Currently on the same monitor");
      return;
    }
  }
  const DesktopResult<PhysicalSize> size = window.inner_size();
  if (!size) {
    LOG_ERROR(UI_TARGET, "Failed to get window size: {}", size.error());
    return;
  }
  // Signed 32-bit, halves truncated toward zero: a window wider than the monitor starts left of it.
  const auto centre = [](std::int32_t origin, std::uint32_t monitor, std::uint32_t win) {
    // The subtraction is done on signed values so that it can go negative. Origin 1920, monitor
    // 1920, window 800: spare 1120, position 1920 + 560 = 2480. With a window of 2001 spare is
    // -81, half is -40, position 1880.
    const std::int32_t spare = static_cast<std::int32_t>(monitor) - static_cast<std::int32_t>(win);
    return static_cast<std::int32_t>(origin + spare / 2);
  };
  const std::int32_t x = centre(target->x, target->width, size->width);
  const std::int32_t y = centre(target->y, target->height, size->height);
  if (const DesktopResult<> moved = window.set_outer_position(x, y); !moved) {
    LOG_ERROR(UI_TARGET, "Failed to move window: {}", moved.error());
  }
  if (target->name) {
    LOG_DEBUG(UI_TARGET, "Window moved to monitor: {}", *target->name);
    std::lock_guard lock(last.mutex);
    last.name = target->name;
  }
}

void on_second_instance(ShellApp& app, std::span<const std::string> args, std::string_view cwd) {
  // The arguments may hold a sign-in link, whose query carries the code.
  LOG_INFO(UI_TARGET, "Another instance detected with args: {}, cwd: {}", redacted_argument_list(args), cwd);
  Window* window = app.main_window();
  if (window == nullptr) return;
  // Placed before it is shown, so a hidden window does not first appear at its old position. The
  // default argument makes this share the process-wide remembered monitor.
  move_window_to_cursor_monitor(*window);
  (void)window->show();
  (void)window->set_focus();
  (void)window->unminimize();
  LOG_INFO(UI_TARGET, "Main window shown and focused");
}

}  // namespace trovia::shell
