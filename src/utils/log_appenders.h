// The two appenders of the program's log: standard output and the day file.
// Both write each record as one line of the pattern
//   {d} - {l} - {t} - {m}{n}
// with {d} the local time (see append_timestamp), {l} the level in capitals, {t}
// the target, {m} the message and {n} CR LF. A line is written by a single
// write call under the appender's lock, so lines of different threads never mix.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "src/platform/file_io.h"
#include "src/utils/local_time.h"
#include "tessera/log/log.h"

namespace trovia::utils {

// Appends the record's line to `out`.
void append_log_line(std::string& out, const tessera::log::Record& record, const LocalClock& clock);

// Writes lines to a stream. Failed writes are dropped: a windowed process
// normally has no standard output, and logging never stops the program.
class StreamAppender : public tessera::log::Appender {
 public:
  StreamAppender(platform::AppendStream stream, const LocalClock& clock)
      : stream_(std::move(stream)), clock_(&clock) {}
  void append(const tessera::log::Record& record) override;

 private:
  std::mutex mutex_;
  platform::AppendStream stream_;
  const LocalClock* clock_;
  std::string line_;  // reused under the lock
};

// The "stdout" appender.
class ConsoleAppender : public StreamAppender {
 public:
  explicit ConsoleAppender(const LocalClock& clock = system_local_clock());
};

// The "file" appender: a file opened for appending (created when missing, mode
// 0644, close-on-exec) and kept open for the appender's lifetime. Each line goes
// to the file before append returns.
class FileAppender : public StreamAppender {
 public:
  // The error is the operating-system error of the failed open.
  static std::expected<std::shared_ptr<FileAppender>, std::error_code> open(
      const std::string& path, const LocalClock& clock = system_local_clock());

 private:
  FileAppender(platform::AppendStream stream, const LocalClock& clock) : StreamAppender(std::move(stream), clock) {}
};

}  // namespace trovia::utils
