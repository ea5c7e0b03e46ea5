/*
 * Derives dated log file paths from an application-data folder and a clock, and sets up the
 * process's logging over standard output and the day file. `init_logging` claims a process-wide
 * flag, creates the folder, opens the file and installs the configuration; its start-up records
 * come last because they go through what was just installed. The path helpers hold no state and
 * work without that set-up.
 */
#include "src/utils/logging.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "src/platform/private_files.h"
#include "src/utils/log_appenders.h"
#include "src/utils/paths.h"

namespace trovia::utils {

namespace {

constexpr const char* kLoggingTarget = "trovia::utils";

std::atomic<bool> logging_installed{false};

}  // namespace

std::string log_dir_of(std::string_view app_dir) {
  std::string dir(app_dir);
  dir += "/log";
  return dir;
}

std::string day_file_path(std::string_view app_dir, const LocalClock& clock) {
  std::string path = log_dir_of(app_dir);
  path += '/';
  // The name must keep the date form that `clean_old_logs` matches, or old day files would no
  // longer be deleted.
  path += format_date(clock.to_local(clock.now()));
  path += ".log";
  return path;
}

std::string current_log_path() { return day_file_path(app_data_dir(), system_local_clock()); }

tessera::log::Config build_log_config(std::shared_ptr<tessera::log::Appender> console,
                                      std::shared_ptr<tessera::log::Appender> file) {
  using tessera::log::Level;
  std::vector<std::shared_ptr<tessera::log::Appender>> both{std::move(console), std::move(file)};
  tessera::log::Config config;
  // Copies of `both` share the same two appenders, so every logger writes through one open day
  // file.
  for (const char* target : {"tessera", "tessera::indexer", "tessera::directory", "tessera::core"})
    config.loggers.push_back({target, Level::Error, both, false});
  config.root_level = Level::Warn;
  config.root_appenders = both;
  return config;
}

std::expected<LoggingStarted, std::string> init_logging(std::string_view app_dir, const LocalClock& clock) {
  // The exchange sets the flag and reads its old value in one step, so of two simultaneous callers
  // only one goes on.
  if (logging_installed.exchange(true))
    return std::unexpected(std::string("日志系统初始化失败: 日志系统已经初始化"));
  std::string dir = log_dir_of(app_dir);
  (void)platform::create_private_directories(dir);  // a failure shows when the file is opened

  auto console = std::make_shared<ConsoleAppender>(clock);
  // Computed once, so the file opened, the error text and the returned path agree even when
  // midnight passes during set-up.
  std::string day_file = day_file_path(app_dir, clock);
  auto file = FileAppender::open(day_file, clock);
  if (!file) {
    // Giving the flag back lets a later call try again; after a success it stays set.
    logging_installed = false;
    return std::unexpected(fmt::format("无法打开日志文件 {}: {} (os error {})", day_file, file.error().message(),
                                       file.error().value()));
  }
  tessera::log::install(build_log_config(std::move(console), std::move(*file)));

  LOG_INFO(kLoggingTarget, "日志系统初始化完成，日志文件路径: {}", day_file);
  LOG_INFO(kLoggingTarget, "应用程序启动，版本: 0.1.0");
  LOG_ERROR(kLoggingTarget, "当前运行模式: 生产模式，日志级别: Error");
  return LoggingStarted{std::move(day_file)};
}

}  // namespace trovia::utils
