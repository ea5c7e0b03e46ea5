// What the program asks of a desktop: its main window, the monitors and cursor around it, a
// tray icon with a menu, and the events it sends to the pages. The GTK implementation is
// desktop/gtk_shell.h; tests drive the handlers below through fakes of these interfaces.
//
// Threads: every member of Window, TrayHost and ShellApp is called on the shell's main loop
// only (the GTK implementation calls GTK there and nowhere else). What other threads may
// call is the AppHandle of the commands (src/ui/app_handle.h), which the GTK shell
// marshals onto the main loop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/config/app_context.h"

namespace trovia::shell {

// The log target of the shell's own lines (the handlers of the tray and the window log
// under trovia::ui).
inline constexpr std::string_view kShellLogTarget = "trovia::shell";

template <typename T = void>
using DesktopResult = std::expected<T, std::string>;

// A monitor as the desktop reports it: physical pixels, virtual-screen coordinates.
struct Monitor {
  std::optional<std::string> name;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};

struct CursorPosition {
  double x = 0, y = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual DesktopResult<bool> is_visible() = 0;
  virtual DesktopResult<> show() = 0;
  virtual DesktopResult<> hide() = 0;
  virtual DesktopResult<> set_focus() = 0;
  virtual DesktopResult<> unminimize() = 0;
  virtual DesktopResult<std::vector<Monitor>> available_monitors() = 0;
  virtual DesktopResult<std::optional<Monitor>> primary_monitor() = 0;
  virtual DesktopResult<CursorPosition> cursor_position() = 0;
  virtual DesktopResult<PhysicalSize> inner_size() = 0;
  virtual DesktopResult<> set_outer_position(std::int32_t x, std::int32_t y) = 0;
};

// A mouse event on the tray icon.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool button_up = true;  // for Click: the button was released
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIcon {
  context::Image icon;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(std::string_view item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// Where a tray icon is shown (an indicator host, a status-icon area, a fake in tests).
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual DesktopResult<> install(TrayIcon icon) = 0;
};

// The running application, as the tray and the second-start handlers see it.
class ShellApp {
 public:
  virtual ~ShellApp() = default;
  virtual const context::AppContext& context() const = 0;
  // The window labelled "main", or null.
  virtual Window* main_window() = 0;
  // Queues the event to every page that listens for it.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
  // Starts the reindex procedure on a worker thread; its events follow those emitted before.
  virtual void start_reindex() = 0;
  // Ends the process at once with `status`.
  [[noreturn]] virtual void exit(int status) = 0;
};

}  // namespace trovia::shell
