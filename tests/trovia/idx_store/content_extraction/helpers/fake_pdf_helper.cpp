// Stands in for trovia-pdf-text in tests, confined as it is. Its input says
// what it does:
//   "abort"  stops with SIGABRT          "hang"  sleeps and never answers
//   "fail"   exits 2 with a message      "grow"  allocates until its limit stops it
//   "socket" opens a socket              "exec"  runs /bin/true
//            (both exit 4 with the error when refused)
//   "inherited" writes its environment, one variable a line, and then the
//            numbers of its open descriptors: "fds: 0 1 2"
//   other    echoes the input back and exits 0
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/platform/confinement.h"

extern char** environ;

int main() {
  if (!trovia::platform::confine_helper_process()) return 5;
  std::string input;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(0, buffer, sizeof buffer)) > 0) input.append(buffer, static_cast<std::size_t>(n));
  if (input == "abort") std::abort();
  if (input == "hang") {
    for (;;) ::pause();
  }
  if (input == "fail") {
    std::fputs("not a readable PDF document", stderr);
    return 2;
  }
  if (input == "grow") {
    std::vector<char*> blocks;
    for (;;) {
      char* block = static_cast<char*>(std::malloc(16 << 20));
      if (block == nullptr) return 3;
      // The limit is on address space, so touching one page per block is enough to
      // show the allocation is real without the time of filling 256 MiB.
      std::memset(block, 1, 4096);
      blocks.push_back(block);
    }
  }
  if (input == "socket") {
    if (::socket(AF_UNIX, SOCK_STREAM, 0) >= 0) return 0;
    std::fprintf(stderr, "socket: %s", std::strerror(errno));
    return 4;
  }
  if (input == "exec") {
    ::execl("/bin/true", "true", static_cast<char*>(nullptr));
    std::fprintf(stderr, "exec: %s", std::strerror(errno));
    return 4;
  }
  if (input == "inherited") {
    for (char** variable = environ; *variable != nullptr; ++variable) std::printf("%s\n", *variable);
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return 6;
    std::printf("fds:");
    while (const dirent* entry = ::readdir(fds))
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(fds)) std::printf(" %s", entry->d_name);
    ::closedir(fds);
    return 0;
  }
  std::fwrite(input.data(), 1, input.size(), stdout);
  return 0;
}
