// The program's logging set-up: the log folder, the day file, the routing table
// and the start-up records.
//
// Routing (root at Warn; the engine's loggers at Error and not passing records on
// to the root, so an engine record is written once):
//   logger               appenders        level  passes on
//   tessera              stdout, file     Error  no
//   tessera::indexer     stdout, file     Error  no
//   tessera::directory   stdout, file     Error  no
//   tessera::core        stdout, file     Error  no
//   (root)               stdout, file     Warn   -
// Since the highest level is Warn, Info, Debug and Trace records are dropped
// before their message is formatted.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "src/utils/local_time.h"
#include "tessera/log/log.h"

namespace trovia::utils {

// The log folder of an application-data folder: app_dir + "/log".
std::string log_dir_of(std::string_view app_dir);

// log folder + "/" + the local date of the clock's now + ".log".
std::string day_file_path(std::string_view app_dir, const LocalClock& clock);

// Today's log file, by the local date at the moment of the call (not the file the
// running process writes, which is named after its start day). Creates nothing.
std::string current_log_path();

// The routing table above over the two appenders.
tessera::log::Config build_log_config(std::shared_ptr<tessera::log::Appender> console,
                                      std::shared_ptr<tessera::log::Appender> file);

struct LoggingStarted {
  std::string day_file;
};

// Creates the log folder of `app_dir` (a failure is ignored), opens the day file
// for appending, installs the routing table over standard output and that file
// and writes the three start-up records. Fails when the day file cannot be opened
// or logging was already set up in this process; the text names the failure and
// the operating-system error.
std::expected<LoggingStarted, std::string> init_logging(std::string_view app_dir,
                                                        const LocalClock& clock = system_local_clock());

}  // namespace trovia::utils
