/*
 * Deletes day files whose date lies before a cutoff, judging age by the file name and not by file
 * times. The main overload computes the cutoff in local time, walks the directory once and deletes
 * as it goes, counting successes and failures for a closing summary. The short overload supplies
 * the application's log directory, the system clock and the real deletion.
 */
#include "src/utils/log_cleanup.h"

#include <filesystem>

#include "src/platform/file_io.h"
#include "src/utils/logging.h"
#include "src/utils/paths.h"
#include "tessera/log/log.h"

namespace trovia::utils {

namespace {

constexpr const char* kCleanupTarget = "trovia::utils";

std::error_code unlink_file(const std::string& path) {
  auto removed = platform::remove_file(path);
  return removed ? std::error_code() : removed.error();
}

// The date a day file is named after, or nullopt for any other name.
std::optional<LocalDate> day_file_date(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;  // ".log" has no extension
  if (name.substr(dot + 1) != "log") return std::nullopt;
  // The whole stem must be a date: "2024-05-01.log" counts, "app.2024-05-01.log" does not.
  return parse_date(name.substr(0, dot));
}

}  // namespace

void clean_old_logs(std::int64_t days, std::string_view log_dir, const LocalClock& clock,
                    const RemoveFile& remove_file) {
  namespace fs = std::filesystem;
  const fs::path dir{std::string(log_dir)};
  std::error_code ec;
  (void)fs::status(dir, ec);
  // Ends without a log line, unlike the failure to list the directory below.
  if (ec) return;

  // A count of days too large to take from the current moment deletes nothing.
  using Duration = std::chrono::system_clock::duration;
  Duration::rep span, cutoff_ticks;
  constexpr Duration::rep kTicksPerDay = std::chrono::duration_cast<Duration>(std::chrono::days(1)).count();
  if (__builtin_mul_overflow(days, kTicksPerDay, &span) ||
      __builtin_sub_overflow(clock.now().time_since_epoch().count(), span, &cutoff_ticks))
    return;
  // The cutoff keeps its time of day. At 10:00 on 8 May with 7 days it is 10:00 on 1 May, so the
  // file of 1 May, taken as midnight, is deleted and that of 2 May stays.
  LocalDateTime cutoff = clock.to_local(std::chrono::system_clock::time_point(Duration(cutoff_ticks)));

  fs::directory_iterator it(dir, ec);
  if (ec) {
    LOG_ERROR(kCleanupTarget, "读取日志目录失败 {}: {}", log_dir, platform::os_error_text(ec));
    return;
  }

  std::int32_t deleted = 0;
  std::int32_t failed = 0;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Kept apart from ec, so an entry that cannot be examined is skipped without ending the walk.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    std::optional<LocalDate> date = day_file_date(it->path().filename().native());
    if (!date) continue;
    // The time fields keep their zero defaults, which makes this midnight.
    LocalDateTime start_of_day;
    start_of_day.year = date->year;
    start_of_day.month = date->month;
    start_of_day.day = date->day;
    if (!earlier_wall_time(start_of_day, cutoff)) continue;

    std::string path(log_dir);
    path += '/';
    path += it->path().filename().native();
    // An empty error code means success. A failure is counted and the walk goes on.
    if (std::error_code rm = remove_file(path)) {
      ++failed;
      LOG_WARN(kCleanupTarget, "删除日志文件失败 {}: {}", path, platform::os_error_text(rm));
    } else {
      ++deleted;
      LOG_WARN(kCleanupTarget, "已删除过期日志文件: {}", path);
    }
  }

  // A run whose every deletion failed is reported as such, not as one that found
  // nothing to delete.
  if (deleted == 0 && failed == 0) {
    LOG_DEBUG(kCleanupTarget, "日志清理: 没有找到需要删除的过期日志文件（超过 {} 天）", days);
  } else if (failed == 0) {
    LOG_WARN(kCleanupTarget, "日志清理完成: 成功删除 {} 个超过 {} 天的日志文件", deleted, days);
  } else {
    LOG_WARN(kCleanupTarget, "日志清理完成: 成功删除 {} 个超过 {} 天的日志文件，{} 个文件删除失败", deleted, days, failed);
  }
}

void clean_old_logs(std::int64_t days) {
  clean_old_logs(days, log_dir_of(app_data_dir()), system_local_clock(), unlink_file);
}

}  // namespace trovia::utils
