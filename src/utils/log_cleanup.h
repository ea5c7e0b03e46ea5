// Deleting day files older than a number of days from the log folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "src/utils/local_time.h"

namespace trovia::utils {

// Removes one file; returns the operating-system error, or no error.
using RemoveFile = std::function<std::error_code(const std::string& path)>;

// Deletes from `log_dir` every regular file named "<%Y-%m-%d>.log" whose date at
// 00:00:00 is earlier, in local wall time, than now minus `days` × 86,400 s.
// Reports only through log lines (target "trovia::utils"): one Warn per deleted
// or refused file and a Warn summary when something was deleted. A missing
// folder gives no line; a folder that cannot be listed gives one Error line.
void clean_old_logs(std::int64_t days, std::string_view log_dir, const LocalClock& clock,
                    const RemoveFile& remove_file);

// The same for the program's own log folder and clock.
void clean_old_logs(std::int64_t days);

}  // namespace trovia::utils
