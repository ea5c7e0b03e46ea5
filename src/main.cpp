// The process: resolve the application-data folder, install logging, hand over to
// the application. `trovia --invoke NAME [ARGS]` instead calls one command and
// prints its reply (src/ui/invoke_cli.h).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/platform/allocator.h"
#include "src/platform/standard_streams.h"
#include "src/shell/app.h"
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
  auto started = trovia::utils::init_logging(app_dir);
  if (!started) {
    std::fprintf(stderr, "trovia: %s\n", started.error().c_str());
    return EXIT_FAILURE;
  }
  if (invoking) {
    static trovia::ui::HeadlessApp headless(built_in_version());
    trovia::ui::CommandEnv& env = trovia::ui::app_command_env();
    env.app = &headless;
    env.outlives_reply = false;
    return trovia::ui::invoke_from_command_line(trovia::ui::invoke_dispatch, argv[2], argc == 4 ? argv[3] : "{}",
                                                reply_out != nullptr ? reply_out : stdout, stderr);
  }
  return trovia::shell::run_app(argc, argv);
}
