/*
 * Spawns a program with a socket as its standard input and two pipes for its output and errors,
 * sets its resource limits, then moves bytes through one poll loop. Feeding and draining in the
 * same loop matters: a child blocked on a full output pipe would otherwise stop reading while this
 * side waits to write. The loop's result, kept in the outcome's end mark and the stop flag,
 * decides whether the child is killed before it is waited for and how its status is read.
 */
#include "src/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace trovia::platform {

namespace {

constexpr std::size_t kMaxErrorBytes = 64 * 1024;


// A descriptor closed on scope exit.
struct Fd {
  // -1 means no descriptor, so reset() may run early and again from the destructor without closing
  // a number twice.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

std::expected<ChildOutcome, LaunchError> run_filter(const LaunchRequest& request, std::string_view input,
                                                    const ChildLimits& limits) {
  if (request.program.empty()) return std::unexpected(LaunchError::from_errno(ENOENT));
  // Standard input is a socket so that writes use MSG_NOSIGNAL: a child that dies
  // early gives EPIPE here, never SIGPIPE.
  int in_pair[2], out_pipe[2], err_pipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return std::unexpected(LaunchError::from_errno(errno));
  Fd in_parent(in_pair[0]), in_child(in_pair[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(LaunchError::from_errno(errno));
  Fd out_parent(out_pipe[0]), out_child(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(LaunchError::from_errno(errno));
  Fd err_parent(err_pipe[0]), err_child(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::unexpected(LaunchError::from_errno(ENOMEM));
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(LaunchError::from_errno(ENOMEM));
  }
  // The duplicates at 0, 1 and 2 lose close-on-exec and survive into the program, while the
  // originals close. From here rc holds the first failure and skips the remaining steps.
  int rc = ::posix_spawn_file_actions_adddup2(&actions, in_child.fd, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, out_child.fd, 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, err_child.fd, 2);
  // Whatever this process holds open without close-on-exec stays here.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A blocked mask and ignored signals are inherited through exec, so the child gets an empty mask
  // and default actions instead of this process's.
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Both arrays borrow the strings of request and limits and end in a null pointer, as exec
  // expects.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : limits.environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawnp(&pid, request.program.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(LaunchError::from_errno(rc));
  // The child's ends must close here: while this process held a write end, the reads below would
  // never see end of file.
  in_child.reset();
  out_child.reset();
  err_child.reset();

  // The child waits for its input, so the limits are in force before it parses.
  const rlimit address_space{limits.address_space_bytes, limits.address_space_bytes};
  const rlimit cpu{limits.cpu_seconds, limits.cpu_seconds};
  bool limited = ::prlimit(pid, RLIMIT_AS, &address_space, nullptr) == 0;
  limited = ::prlimit(pid, RLIMIT_CPU, &cpu, nullptr) == 0 && limited;

  ChildOutcome outcome;
  bool stop = !limited;
  if (!limited) outcome.errors = "the helper's limits could not be set";
  const auto deadline = std::chrono::steady_clock::now() + limits.wall_time;
  std::size_t written = 0;
  if (input.empty()) in_parent.reset();
  for (int fd : {in_parent.fd, out_parent.fd, err_parent.fd})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  char buffer[64 * 1024];
  while (!stop && (out_parent.fd >= 0 || err_parent.fd >= 0)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.end = ChildOutcome::End::TimedOut;
      break;
    }
    // Slots stay fixed at input, output, errors; poll skips a slot whose descriptor is -1 and
    // leaves its revents 0.
    pollfd fds[3] = {{in_parent.fd, POLLOUT, 0}, {out_parent.fd, POLLIN, 0}, {err_parent.fd, POLLIN, 0}};
    // Waits for the time left, at most a second, then the deadline is checked again: 10000 ms left
    // waits 1000, 250 left waits 250.
    const int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (in_parent.fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::send(in_parent.fd, input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A partial write resumes at `written` on a later round. Closing once all is sent gives the
      // child its end of file; a real error such as EPIPE only ends the feeding, and output is
      // still collected.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_parent.reset();
    }
    for (int k : {1, 2}) {
      Fd& fd = k == 1 ? out_parent : err_parent;
      if (fd.fd < 0 || !(fds[k].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        fd.reset();
        continue;
      }
      if (n < 0) continue;
      std::string& sink = k == 1 ? outcome.output : outcome.errors;
      const std::size_t cap = k == 1 ? limits.max_output_bytes : kMaxErrorBytes;
      // Checked before appending, so neither string passes its cap. An error chunk that would is
      // dropped whole but has been read, so the child does not block: with 60 KiB kept, a 10 KiB
      // chunk is lost and a later 4 KiB one fits.
      if (sink.size() + static_cast<std::size_t>(n) > cap) {
        if (k == 1) {
          outcome.end = ChildOutcome::End::OutputTooLong;
          stop = true;
          break;
        }
        continue;
      }
      sink.append(buffer, static_cast<std::size_t>(n));
    }
  }

  const bool kill_it = stop || outcome.end != ChildOutcome::End::Exited;
  if (kill_it) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A timeout or overlong output keeps its own end mark, with code 0, rather than showing as the
  // SIGKILL sent above.
  if (outcome.end == ChildOutcome::End::Exited) {
    if (WIFSIGNALED(status)) {
      outcome.end = ChildOutcome::End::Signalled;
      outcome.code = WTERMSIG(status);
    } else {
      outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // Without its limits a child that exited before the kill must not pass for a success.
      if (!limited) outcome.code = -1;
    }
  }
  return outcome;
}

}  // namespace trovia::platform
