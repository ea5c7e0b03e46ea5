#include "src/platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace trovia::platform {

void ensure_standard_streams() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free descriptor, which is `fd` itself here. It is
    // left inheritable on purpose: a started program's standard streams are ours.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

std::FILE* set_aside_standard_output() noexcept {
  const int reply = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (reply < 0) return nullptr;
  std::FILE* stream = ::fdopen(reply, "w");
  if (stream == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (stream != nullptr) {
      std::fclose(stream);
    } else {
      ::close(reply);
    }
    return nullptr;
  }
  return stream;
}

}  // namespace trovia::platform
