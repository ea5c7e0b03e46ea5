#include "src/platform/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace trovia::platform {
namespace {

bool is_null_device(int fd) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode);
}

TEST(StandardStreams, ClosedOnesAreReopenedOnTheNullDevice) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // In the child: close standard output and error, repair, then check that a
    // newly opened file does not land on them.
    ::close(1);
    ::close(2);
    ensure_standard_streams();
    int ok = is_null_device(1) && is_null_device(2);
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ::_exit(ok && fd > 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Open streams are left as they are.
  struct stat before, after;
  ASSERT_EQ(::fstat(1, &before), 0);
  ensure_standard_streams();
  ASSERT_EQ(::fstat(1, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_dev, after.st_dev);
}

}  // namespace
}  // namespace trovia::platform
