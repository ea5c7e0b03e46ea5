// The process: resolve the application-data folder, install logging, hand over to
// the application. `trovia --invoke NAME [ARGS]` instead calls one command, in the
// running program when there is one, and prints its reply (src/ui/invoke_cli.h).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/platform/allocator.h"
#include "src/platform/confinement.h"
#include "src/platform/environment.h"
#include "src/platform/standard_streams.h"
#include "src/shell/desktop_module.h"
#include "src/shell/single_instance.h"
#include "src/ui/dispatch.h"
#include "src/ui/headless_app.h"
#include "src/ui/invoke_cli.h"
#include "src/utils/logging.h"
#include "src/utils/paths.h"
#if TROVIA_WITH_CONTEXT
#include "context/config/app_context.h"
#endif

namespace {

// The version the built-in context declares; empty in a build without it.
std::string built_in_version() {
#if TROVIA_WITH_CONTEXT
  return trovia::context::build_app_context().package_version().to_string();
#else
  return {};
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the allocator's thresholds stay fixed for the process.
  trovia::platform::tune_allocator();
  trovia::platform::ensure_standard_streams();
  // The process holds account tokens: no other process of the user may read its
  // memory, and it leaves no core file.
  trovia::platform::keep_process_private();
  // A console that went away must not end the program: a failed write to it only
  // loses that line.
  std::signal(SIGPIPE, SIG_IGN);
  const trovia::ui::InvokeLine line = trovia::ui::classify_invoke_line(argc, argv);
  if (line.invoking && !line.well_formed) {
    std::fputs(trovia::ui::kInvokeUsage.data(), stderr);
    return 2;
  }
  const bool invoking = line.invoking;
  // An invocation's standard output carries its reply alone: log lines and notices
  // printed from here on go to standard error.
  std::FILE* reply_out = invoking ? trovia::platform::set_aside_standard_output() : nullptr;
  const std::string app_dir = trovia::utils::app_data_dir();
  if (auto prepared = trovia::utils::prepare_app_data_dir(app_dir); !prepared) {
    std::fprintf(stderr, "trovia: %s cannot be made private: %s\n", app_dir.c_str(), prepared.error().message().c_str());
  }
  auto started = trovia::utils::init_logging(app_dir);
  if (!started) {
    std::fprintf(stderr, "trovia: %s\n", started.error().c_str());
    return EXIT_FAILURE;
  }
  if (invoking) {
    std::FILE* out = reply_out != nullptr ? reply_out : stdout;
    const std::string_view name = argv[2];
    const std::string_view args = argc == 4 ? argv[3] : "{}";
    // The running program holds the index and the settings: it answers.
    auto handed = trovia::shell::invoke_running_instance(
        trovia::shell::single_instance_dir(trovia::platform::process_environment()),
        trovia::shell::HandedInvocation{std::string(name), std::string(args)});
    if (!handed) return trovia::ui::print_invoke_outcome(trovia::ui::unserved_invocation(handed.error()), out, stderr);
    if (*handed) return trovia::ui::print_invoke_outcome({(*handed)->status, std::move((*handed)->text)}, out, stderr);
    static trovia::ui::HeadlessApp headless(built_in_version());
    trovia::ui::CommandEnv& env = trovia::ui::app_command_env();
    env.app = &headless;
    env.outlives_reply = false;
    return trovia::ui::invoke_from_command_line(trovia::ui::command_line_dispatch, name, args, out, stderr);
  }
  return trovia::shell::run_desktop(argc, argv);
}
