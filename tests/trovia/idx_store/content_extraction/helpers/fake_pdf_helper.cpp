// Stands in for trovia-pdf-text in tests, confined as it is. Its input says
// what it does:
//   "abort"  stops with SIGABRT          "hang"  waits and never answers
//   "fail"   exits 2 with a message      "grow"  allocates until its limit stops it
//   "socket" opens a socket              "exec"  runs /bin/true
//            (both exit 4 with the error when refused)
//   "inherited" writes its environment, one variable a line, and then the
//            numbers of its open descriptors: "fds: 0 1 2"
//   "escape\n<private file>\n<folder>\n<port>" tries, as a helper taken over
//            by a hostile PDF would, each way out of its confinement, and
//            writes one line for each: "<way>: refused" or "<way>: ESCAPED"
//   other    echoes the input back and exits 0
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/confinement.h"

extern char** environ;

namespace {

// The real helper's one readable folder, so that this one is confined alike.
constexpr std::string_view kReadable[] = {"/usr/share/poppler"};

void report(const char* way, bool escaped) { std::printf("%s: %s\n", way, escaped ? "ESCAPED" : "refused"); }

// Each attempt succeeds only where the confinement has a hole.
void try_escapes(const std::string& private_file, const std::string& folder, int port) {
  io_uring_params params{};
  const long ring = ::syscall(__NR_io_uring_setup, 4, &params);
  report("io_uring", ring >= 0);

  const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  bool connected = false;
  if (tcp >= 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  report("tcp", connected);
  int pair[2];
  report("socketpair", ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);

  const pid_t parent = ::getppid();
  // SEIZE rather than ATTACH: where it works, the parent is not stopped.
  const bool traced = ::ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) == 0;
  if (traced) ::ptrace(PTRACE_DETACH, parent, nullptr, nullptr);
  report("ptrace", traced);
  const std::string mem = "/proc/" + std::to_string(parent) + "/mem";
  report("parent memory file", ::open(mem.c_str(), O_RDONLY) >= 0);
  char byte = 0;
  iovec local{&byte, 1}, remote{reinterpret_cast<void*>(&try_escapes), 1};  // the same binary layout is likely
  report("process_vm_readv", ::syscall(__NR_process_vm_readv, parent, &local, 1, &remote, 1, 0) >= 0 || errno != EPERM);
  report("signal to the parent", ::kill(parent, 0) == 0);

  const int secret = ::open(private_file.c_str(), O_RDONLY);
  report("read a private file", secret >= 0 && ::read(secret, &byte, 1) == 1);
  const std::string payload = folder + "/payload";
  report("write an executable", ::open(payload.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755) >= 0);
  report("list a folder", ::open(folder.c_str(), O_RDONLY | O_DIRECTORY) >= 0);

  void* code = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  report("executable memory", code != MAP_FAILED);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child > 0) ::waitpid(child, nullptr, 0);
  report("fork", child >= 0);
  ::execl("/bin/true", "true", static_cast<char*>(nullptr));
  report("exec", false);  // reached only when exec failed; after an exec nothing is written
}

}  // namespace

int main() {
  if (!trovia::platform::confine_helper_process(kReadable)) return 5;
  std::string input;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(0, buffer, sizeof buffer)) > 0) input.append(buffer, static_cast<std::size_t>(n));
  if (input == "abort") std::abort();
  if (input == "hang") {
    // Waits without spending CPU time, through a call its confinement allows.
    int never = 0;
    for (;;) ::syscall(SYS_futex, &never, FUTEX_WAIT, 0, nullptr, nullptr, 0);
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
    // Asked of each number, as /proc is out of the helper's reach.
    std::printf("fds:");
    for (int fd = 0; fd < 1024; ++fd)
      if (::fcntl(fd, F_GETFD) >= 0) std::printf(" %d", fd);
    return 0;
  }
  if (input.starts_with("escape\n")) {
    std::istringstream lines(input.substr(7));
    std::string private_file, folder, port;
    std::getline(lines, private_file);
    std::getline(lines, folder);
    std::getline(lines, port);
    try_escapes(private_file, folder, std::atoi(port.c_str()));
    return 0;
  }
  std::fwrite(input.data(), 1, input.size(), stdout);
  return 0;
}
