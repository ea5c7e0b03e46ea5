#include "src/shell/app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "context/config/app_context.h"
#include "src/platform/environment.h"
#include "src/shell/deep_links.h"
#include "src/shell/gtk_shell.h"
#include "src/shell/single_instance.h"
#include "src/shell/tray.h"
#include "src/shell/webkit_environment.h"
#include "src/ui/command.h"
#include "src/ui/invoke_cli.h"
#include "src/utils/log_cleanup.h"
#include "src/utils/paths.h"
#include "tessera/log/log.h"

namespace trovia::shell {

namespace {

constexpr std::string_view AUTOMATION_FLAG = "--automation";
constexpr int CONTEXT_FAILED_STATUS = 101;

context::AppContext build_context_or_exit() {
  try {
    return context::build_app_context_on_context_thread();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trovia: creating the generated context panicked: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "trovia: creating the generated context panicked\n");
  }
  std::fflush(stderr);
  std::_Exit(CONTEXT_FAILED_STATUS);
}

std::string current_dir() {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  return ec ? std::string() : cwd;
}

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

int run_app(int argc, char** argv) {
  std::vector<std::string> program_args(argv + 1, argv + argc);
  GtkShellOptions options;
  options.argv = program_args;
  options.app_data_dir = utils::app_data_dir();
  std::vector<std::string> args;
  for (std::string& arg : program_args) {
    if (arg == AUTOMATION_FLAG) {
      options.automation = true;
    } else {
      args.push_back(arg);
    }
  }

  // Before anything of WebKit runs: its inspector reads these at its start.
  clear_inspector_environment(options.automation);

  context::AppContext context = build_context_or_exit();

  // Before any display is opened: a second start only hands over and ends.
  std::unique_ptr<SingleInstance> instance;
  const std::string instance_dir = single_instance_dir(platform::process_environment());
  auto acquired = SingleInstance::acquire(instance_dir, InstanceStart{args, current_dir()});
  if (!acquired) {
    LOG_WARN(kShellLogTarget, "running without the single-instance lock: {}", acquired.error());
  } else if (std::holds_alternative<SingleInstance::HandedOver>(*acquired)) {
    LOG_INFO(kShellLogTarget, "handed the start over to the running instance");
    return EXIT_SUCCESS;
  } else {
    instance = std::move(std::get<std::unique_ptr<SingleInstance>>(*acquired));
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "trovia: cannot open the display\n");
    return EXIT_FAILURE;
  }
  static DeepLinks deep_links;  // read by the bridge until the process ends
  deep_links.take_arguments(args);
  GtkShell& shell = make_gtk_shell(std::move(context), std::move(options), deep_links);
  // Before the page can send its first invocation.
  ui::app_command_env().app = &app_handle(shell);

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
