// The two appenders of the program's log: standard output and the day file.
// Both write each record as one line of the pattern
//   {d} - {l} - {t} - {m}{n}
// with {d} the local time (see append_timestamp), {l} the level in capitals, {t}
// the target, {m} the message and {n} CR LF. A line is written by a single
// write call under the appender's lock, so lines of different threads never mix.
//
// The target and the message carry values from outside (file names, what the
// front end sends), so their control characters are escaped: a name cannot end
// its line and forge the next one, nor send escape sequences to a terminal
// showing the console. Line feed, carriage return and tab become \n, \r and \t;
// the other C0 controls, DEL and the C1 controls (U+0080..U+009F) become
// \u{1b}-style hex escapes. Everything else, backslashes included, is kept.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "src/platform/file_io.h"
#include "src/utils/local_time.h"
#include "tessera/log/log.h"

namespace trovia::utils {

// Appends `text` to `out` with its control characters escaped as above.
void append_escaped(std::string& out, std::string_view text);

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
