/*
 * Runs one log clean-up pass on the calling thread, then returns.
 */
#include "src/utils/app.h"

#include "src/utils/log_cleanup.h"

namespace trovia::utils {

void run_app() { clean_old_logs(7); }

}  // namespace trovia::utils
