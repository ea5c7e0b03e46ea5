// The process: resolve the application-data folder, install logging, hand over to
// the application. The program reads no command-line arguments.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "src/platform/standard_streams.h"
#include "src/utils/app.h"
#include "src/utils/logging.h"
#include "src/utils/paths.h"

int main() {
  trovia::platform::ensure_standard_streams();
  // A console that went away must not end the program: a failed write to it only
  // loses that line.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string app_dir = trovia::utils::app_data_dir();
  auto started = trovia::utils::init_logging(app_dir);
  if (!started) {
    std::fprintf(stderr, "trovia: %s\n", started.error().c_str());
    return EXIT_FAILURE;
  }
  trovia::utils::run_app();
  return EXIT_SUCCESS;
}
