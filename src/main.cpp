// The process: resolve the application-data folder, install logging, hand over to
// the application. The program reads no command-line arguments.
#include <cstdio>
#include <cstdlib>

#include "src/utils/app.h"
#include "src/utils/logging.h"
#include "src/utils/paths.h"

int main() {
  const std::string app_dir = trovia::utils::app_data_dir();
  auto started = trovia::utils::init_logging(app_dir);
  if (!started) {
    std::fprintf(stderr, "trovia: %s\n", started.error().c_str());
    return EXIT_FAILURE;
  }
  trovia::utils::run_app();
  return EXIT_SUCCESS;
}
