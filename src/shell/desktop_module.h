// The desktop shell (GTK, WebKitGTK and the tray, src/shell/desktop/) is a module of its
// own, loaded only by a start that opens a window: `trovia --invoke` and the other
// command-line work of the program never load GTK or WebKit.
//
// The module is the file "trovia-desktop.so" in the folder of the running program, loaded
// through the program's checked module loader (src/platform/program_module.h): a regular
// file of the program's owner that nobody else may write, of the program's own build. It
// resolves what it uses of the program (the commands, the settings, the engine) in the
// program itself, which exports its symbols to it.
//
//   trovia_desktop_build   const char[]: the build the module belongs to
//   trovia_desktop_run     int (DesktopStart&, int argc, char** argv): runs the
//                          application (run_app)
//
// What needs no display comes first, here in the program: the arguments, the context and
// the single-instance lock. A second start hands over to the running instance and ends
// without loading the module.
#pragma once

#include <expected>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/config/app_context.h"
#include "src/shell/single_instance.h"

namespace trovia::shell {

// A windowed start as far as it goes without the desktop.
struct DesktopStart {
  std::vector<std::string> program_args;  // every argument, for a restart
  std::vector<std::string> args;          // without --automation
  bool automation = false;                // open the webview to WebKitWebDriver
  context::AppContext context;
  std::unique_ptr<SingleInstance> instance;  // none when the lock could not be had
  // The variables set for GTK's and WebKit's graphics (settle_graphics_environment).
  std::vector<std::string> own_variables;
  // WebKit's sandbox probe (probe_webkit_sandbox), running while the module loads.
  std::future<std::expected<void, std::string>> sandbox;
};

inline constexpr std::string_view kDesktopModuleName = "trovia-desktop.so";

// The build this program is; its desktop module declares the same.
std::string_view desktop_build() noexcept;

using DesktopRun = int (*)(DesktopStart& start, int argc, char** argv);

// Loads the module at `path` if it passes the loader's checks for the program file
// `program` and declares the build `build`; its entry point, or why it was refused
// (naming the path). A loaded module stays loaded until the process ends.
std::expected<DesktopRun, std::string> load_desktop_module(const std::string& path, const std::string& program,
                                                           std::string_view build);

// Starts the application: builds the context (a failure ends the process with status
// 101), takes the single-instance lock or hands the start over to the holder (and
// returns 0), settles the graphics variables and starts the sandbox probe, then loads
// the desktop module beside the running program and runs the
// application in it; returns its exit status, or, when the module cannot be loaded, says
// why on standard error and returns EXIT_FAILURE.
int run_desktop(int argc, char** argv);

}  // namespace trovia::shell
