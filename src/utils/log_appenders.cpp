#include "src/utils/log_appenders.h"

#include <system_error>
#include <utility>

namespace trovia::utils {

void append_log_line(std::string& out, const tessera::log::Record& record, const LocalClock& clock) {
  append_timestamp(out, clock.to_local(record.time));
  out += " - ";
  out += tessera::log::level_name(record.level);
  out += " - ";
  out += record.target;
  out += " - ";
  out += record.message;
  out += "\r\n";
}

void StreamAppender::append(const tessera::log::Record& record) {
  std::lock_guard lock(mutex_);
  line_.clear();
  append_log_line(line_, record, *clock_);
  (void)stream_.write_all(line_);  // a record that cannot be written is lost
}

ConsoleAppender::ConsoleAppender(const LocalClock& clock)
    : StreamAppender(platform::AppendStream::standard_output(), clock) {}

std::expected<std::shared_ptr<FileAppender>, std::error_code> FileAppender::open(const std::string& path,
                                                                                 const LocalClock& clock) {
  auto stream = platform::AppendStream::open_file(path);
  if (!stream) return std::unexpected(stream.error());
  return std::shared_ptr<FileAppender>(new FileAppender(std::move(*stream), clock));
}

}  // namespace trovia::utils
