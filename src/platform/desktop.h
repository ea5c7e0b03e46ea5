// How this platform shows a folder in its file manager and opens a terminal in it.
#pragma once

#include <expected>
#include <string>

#include "src/platform/process.h"

namespace trovia::platform {

class Environment;

struct DesktopLaunch {
  LaunchRequest request;
  bool wait = true;  // run_and_wait; otherwise start_detached
  // Whether a non-zero exit status of the waited-for program means it failed
  // (xdg-open's does: no handler for folders, or the handler failed).
  bool status_reports_failure = false;
};

// The folder in the operating system's own form (backslashes on Windows).
std::string native_path(std::string folder);

// Shows `folder` (native form) in the file manager: "xdg-open" with the folder as
// its one argument, waited for; its non-zero exit status is a failure.
DesktopLaunch file_manager_launch(const std::string& folder);

// A terminal whose working folder is `folder`; the folder never appears in an
// argument. The emulator is the first found in PATH of: $TERMINAL,
// x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal, xterm. It is not
// waited for: the emulator is the window itself and may run for hours.
std::expected<DesktopLaunch, LaunchError> terminal_launch(const std::string& folder, const Environment& env);

}  // namespace trovia::platform
