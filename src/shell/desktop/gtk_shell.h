// The shell on GTK 3 and WebKitGTK 4.1: the main window with its webview on our scheme, the
// bridge from the page to the commands and plugins, the tray, and the application handle
// the commands use.
//
// Threads. GTK and WebKit are called on the main loop only. The members of ui::AppHandle
// may be called from any thread: each posts its work to the main loop (g_idle_add, so
// events keep the order in which they were emitted); show_main_window, is_window_visible
// and write_clipboard then wait for the main loop's answer (at most 10 s), emit never waits.
// Called on the main loop itself they run at once. Command replies are likewise posted to
// the main loop and handed to the page there; the main loop never waits for a command.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/config/app_context.h"
#include "src/shell/deep_links.h"
#include "src/shell/desktop.h"
#include "src/ui/app_handle.h"

namespace trovia::shell {

struct GtkShellOptions {
  std::string app_data_dir;           // the webview keeps its storage under <dir>/webview
  bool automation = false;            // open the webview to WebKitWebDriver
  std::vector<std::string> argv;      // the program's own arguments, for a restart
  // Whether WebKit's sandbox can run here (probe_webkit_sandbox): nothing, or why not.
  std::expected<void, std::string> sandbox;
  // The variables this process set for itself (settle_graphics_environment), which the
  // programs opened for the user do not inherit.
  std::vector<std::string> own_variables;
};

class GtkShell;

// Creates the shell (gtk_init must have run): the hidden main window and its webview. The
// shell lives until the process ends (worker threads may still reach it at exit).
GtkShell& make_gtk_shell(context::AppContext context, GtkShellOptions options,
                                         DeepLinks& deep_links);

ShellApp& shell_app(GtkShell& shell);
ui::AppHandle& app_handle(GtkShell& shell);
TrayHost& tray_host(GtkShell& shell);

// Starts loading the main window's page, which starts WebKit's network and web
// processes; the page's first call waits for the main loop. Called once the command
// environment is set up, before anything else is queued for the main loop.
void start_page_load(GtkShell& shell);

// Runs the main loop until the process ends.
int run_main_loop(GtkShell& shell);

// Queues `work` on the main loop, behind what is queued already; any thread may call it.
void run_on_main_loop(std::function<void()> work);

// The deep-link plugin got a new link: queue its event to the pages.
void deliver_deep_link(GtkShell& shell, const std::string& link);

}  // namespace trovia::shell
