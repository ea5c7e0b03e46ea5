// The desktop application, in the desktop module: main() hands the process over to run_app
// through run_desktop (src/shell/desktop_module.h).
//
//   trovia [<trovia: link>]        starts the application, or hands the link (and any other
//                                  arguments) to the one already running and ends with 0
//   trovia --automation ...        the same, with the webview open to WebKitWebDriver
//                                  (the driver starts the program this way)
//
// Start-up: run_desktop has built the context, taken the single-instance lock, settled the
// graphics variables (src/shell/webkit_environment.h) and probed WebKit's sandbox while
// it loaded this module; here the display is opened, the window "main" is created hidden
// and its page
// /search starts loading (which starts WebKit's processes), then app_setup deletes old
// logs, builds the tray and keeps the window hidden, and the GTK main loop runs. Closing a
// window only hides it; the tray's Quit ends the process.
#pragma once

#include "src/shell/desktop_module.h"

namespace trovia::shell {

// Runs the application from `prepared` (its context and instance are taken); returns only
// when it ends, with the process's exit status.
int run_app(DesktopStart& prepared, int argc, char** argv);

}  // namespace trovia::shell
