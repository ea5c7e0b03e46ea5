// The desktop application: main() hands the process over to run_app.
//
//   trovia [<trovia: link>]        starts the application, or hands the link (and any other
//                                  arguments) to the one already running and ends with 0
//   trovia --automation ...        the same, with the webview open to WebKitWebDriver
//                                  (the driver starts the program this way)
//
// Start-up: the context is built on its own thread (8 MiB stack; a failure ends the process
// with status 101), the single-instance lock is taken, the window "main" is created hidden
// at /search, app_setup deletes old logs, builds the tray and keeps the window hidden, and
// the GTK main loop runs. Closing a window only hides it; the tray's Quit ends the process.
#pragma once

namespace trovia::shell {

// Runs the application; returns only when it ends, with the process's exit status.
int run_app(int argc, char** argv);

}  // namespace trovia::shell
