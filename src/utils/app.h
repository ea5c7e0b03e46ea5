// The application's run loop. Until the desktop shell exists it runs the start-up
// steps that do exist (deleting day files older than seven days) and returns.
#pragma once

namespace trovia::utils {

// Called by main as its last step, after logging is installed.
void run_app();

}  // namespace trovia::utils
