/*
 * Builds launch requests for showing a folder and for opening a terminal in it, without starting
 * anything itself. The caller runs the returned DesktopLaunch.
 */
#include "src/platform/desktop.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "src/platform/environment.h"

namespace trovia::platform {

std::string native_path(std::string folder) { return folder; }

DesktopLaunch file_manager_launch(const std::string& folder) {
  return DesktopLaunch{LaunchRequest{"xdg-open", {folder}, {}}, true, true};
}

std::expected<DesktopLaunch, LaunchError> terminal_launch(const std::string& folder, const Environment& env) {
  // An unset TERMINAL becomes an empty name, which the loop skips. The string must outlive the
  // loop, whose first item is a view of it.
  std::string preferred = env.get("TERMINAL").value_or("");
  for (std::string_view name : {std::string_view(preferred), std::string_view("x-terminal-emulator"),
                                std::string_view("gnome-terminal"), std::string_view("konsole"),
                                std::string_view("xfce4-terminal"), std::string_view("xterm")}) {
    if (name.empty()) continue;
    if (std::optional<std::string> program = find_program(name, env))
      return DesktopLaunch{LaunchRequest{std::move(*program), {}, folder}, false};
  }
  // Reached when no candidate was found.
  return std::unexpected(LaunchError{ENOENT, std::strerror(ENOENT)});
}

}  // namespace trovia::platform
