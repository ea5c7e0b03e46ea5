#include "src/utils/log_appenders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

void FdAppender::append(const tessera::log::Record& record) {
  std::lock_guard lock(mutex_);
  line_.clear();
  append_log_line(line_, record, *clock_);
  const char* p = line_.data();
  std::size_t left = line_.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the record is lost; logging never stops the program
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

ConsoleAppender::ConsoleAppender(const LocalClock& clock) : FdAppender(STDOUT_FILENO, clock) {}

std::expected<std::shared_ptr<FileAppender>, std::error_code> FileAppender::open(const std::string& path,
                                                                                 const LocalClock& clock) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return std::shared_ptr<FileAppender>(new FileAppender(fd, clock));
}

FileAppender::~FileAppender() { ::close(owned_fd_); }

}  // namespace trovia::utils
