#include "src/shell/desktop/app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "context/config/app_context.h"
#include "src/shell/deep_links.h"
#include "src/shell/desktop/gtk_shell.h"
#include "src/shell/single_instance.h"
#include "src/shell/tray.h"
#include "src/ui/command.h"
#include "src/ui/invoke_cli.h"
#include "src/utils/log_cleanup.h"
#include "src/utils/paths.h"
#include "tessera/log/log.h"

namespace trovia::shell {

namespace {

// Old logs deleted, the tray built, the main window kept hidden.
void app_setup(GtkShell& shell) {
  utils::clean_old_logs(7);
  ShellApp& app = shell_app(shell);
  if (DesktopResult<> tray = build_tray(app, tray_host(shell)); !tray) {
    // The indicator is optional on a desktop without one; a tray that cannot be built at
    // all is not.
    std::fprintf(stderr, "trovia: the tray could not be built: %s\n", tray.error().c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  if (Window* window = app.main_window()) {
    (void)window->hide();
    LOG_INFO(ui::kLogTarget, "Main window created but hidden, waiting for frontend to be ready");
  }
}

}  // namespace

int run_app(DesktopStart& prepared, int argc, char** argv) {
  GtkShellOptions options;
  options.argv = prepared.program_args;
  options.app_data_dir = utils::app_data_dir();
  options.automation = prepared.automation;
  const std::vector<std::string>& args = prepared.args;
  std::unique_ptr<SingleInstance>& instance = prepared.instance;

  options.own_variables = std::move(prepared.own_variables);
  // Before GTK opens the display, which changes the environment the probe's process
  // inherits (it takes DESKTOP_STARTUP_ID out).
  options.sandbox = prepared.sandbox.get();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "trovia: cannot open the display\n");
    return EXIT_FAILURE;
  }
  static DeepLinks deep_links;  // read by the bridge until the process ends
  deep_links.take_arguments(args);
  GtkShell& shell = make_gtk_shell(std::move(prepared.context), std::move(options), deep_links);
  // Before the page can send its first invocation: its messages are handled on the main
  // loop, which runs only below.
  ui::app_command_env().app = &app_handle(shell);
  // WebKit's network and web processes start now, while the tray is built and the
  // instance begins to serve, not after them.
  start_page_load(shell);

  // Set-up first: a second start handed over at once must find the window set up, not have
  // it hidden again after showing it.
  run_on_main_loop([&shell] { app_setup(shell); });
  if (instance) {
    instance->serve(
        [&shell](InstanceStart start) {
          run_on_main_loop([&shell, start = std::move(start)] {
            if (std::optional<std::string> link = deep_links.take_arguments(start.args)) deliver_deep_link(shell, *link);
            on_second_instance(shell_app(shell), start.args, start.cwd);
          });
        },
        // `trovia --invoke` beside the running program: the command runs here, as one
        // from the page would, and its answer goes back when it replies.
        [](HandedInvocation call, InvocationReply reply) {
          ui::run_invocation(ui::invoke_dispatch, call.name, call.args_json,
                             [reply = std::move(reply)](ui::InvokeOutcome outcome) mutable {
                               reply.send({static_cast<std::uint8_t>(outcome.status), std::move(outcome.text)});
                             });
        });
  }
  const int status = run_main_loop(shell);
  // Nothing ends the loop but the process; the instance stays alive for its accept thread.
  (void)instance.release();
  return status;
}

}  // namespace trovia::shell
