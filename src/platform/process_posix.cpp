/*
 * Starts programs through posix_spawnp, collects how they ended, and finds executables in PATH.
 * Both launcher calls go through spawn, which fills a SpawnSetup from the request and passes it on
 * with the argument vector. They differ in who waits: the caller itself, or a detached thread. A
 * start that fails comes back as a LaunchError, while a child's own non-zero status is an ordinary
 * result of run_and_wait.
 */
#include "src/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "src/platform/environment.h"

extern char** environ;

namespace trovia::platform {

LaunchError LaunchError::from_errno(int code) { return LaunchError{code, std::strerror(code)}; }

LaunchError LaunchError::exited(std::string program, int status) {
  LaunchError error;
  error.exit_status = status;
  error.program = std::move(program);
  return error;
}

std::string LaunchError::message() const {
  if (exit_status != 0) return fmt::format("{} exited with status {}", program, exit_status);
  return fmt::format("failed to execute process: {} (os error {})", os_message, code);
}

namespace {


// The regular-file test matters because a folder usually has execute permission too and would pass
// access alone.
bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Owns the spawn attribute and file-action objects of one launch.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    // The call stands before `&& ok_` so that it runs even if the first one failed; ok_ is true
    // only when both succeeded.
    ok_ = ::posix_spawnattr_init(&attr_) == 0 && ok_;
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  // The destructor releases both objects, so a copy would release them twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or an error number: the posix_spawn functions return their error instead of setting
  // errno.
  int prepare(const LaunchRequest& request) {
    if (!ok_) return ENOMEM;
    for (int fd : {0, 1, 2}) {
      int rc = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
      if (rc != 0) return rc;
    }
    if (!request.working_dir.empty()) {
      // File actions run in the child before the program is executed, so a relative program path
      // with a slash is resolved from working_dir.
      int rc = ::posix_spawn_file_actions_addchdir_np(&actions_, request.working_dir.c_str());
      if (rc != 0) return rc;
    }
    // The child starts with no blocked signal and default dispositions, whatever
    // this process has set up for itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = ::posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &all);
    // Without these flags the mask and the signal set stored above would be ignored.
    if (rc == 0) rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  bool ok_ = false;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

std::expected<pid_t, LaunchError> spawn(const LaunchRequest& request) {
  if (request.program.empty()) return std::unexpected(LaunchError::from_errno(ENOENT));
  SpawnSetup setup;
  if (int rc = setup.prepare(request); rc != 0) return std::unexpected(LaunchError::from_errno(rc));
  std::vector<char*> argv;
  // Two extra slots: the program name in front and the closing null pointer. Program "ls" with the
  // argument "-l" gives {"ls", "-l", nullptr}. The pointers borrow from `request`, which outlives
  // the call.
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH only for a name without a slash.
  int rc = ::posix_spawnp(&pid, request.program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return std::unexpected(LaunchError::from_errno(rc));
  return pid;
}

// Exit status 3 gives 3, and a child killed by signal 9 gives 128 + 9 = 137. An interrupted wait
// is retried; another waitpid error gives -1.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class PosixLauncher : public ProcessLauncher {
 public:
  std::expected<int, LaunchError> run_and_wait(const LaunchRequest& request) override {
    auto pid = spawn(request);
    if (!pid) return std::unexpected(pid.error());
    return wait_for(*pid);
  }

  std::expected<void, LaunchError> start_detached(const LaunchRequest& request) override {
    auto pid = spawn(request);
    if (!pid) return std::unexpected(pid.error());
    // The pid is captured by value because this function returns before the thread is done.
    // Without the wait an ended child would remain a zombie.
    std::thread([p = *pid] { wait_for(p); }).detach();
    return {};
  }
};

}  // namespace

ProcessLauncher& system_launcher() {
  static PosixLauncher launcher;
  return launcher;
}

std::string executable_path() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink writes no terminating NUL, so the string is built from the returned length.
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> find_program(std::string_view name, const Environment& env) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  // The default list applies only when PATH is unset. `search` owns the text that `rest` and `dir`
  // point into.
  std::string search = env.get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::string_view rest = search;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry means the current folder; it is not searched, so that a
    // program cannot be picked up from wherever the process happens to be.
    if (!dir.empty()) {
      std::string candidate(dir);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    // For "/a::/b" the loop tries /a, skips the empty entry, tries /b, and stops there as no colon
    // is left.
    rest = rest.substr(colon + 1);
  }
  return std::nullopt;
}

}  // namespace trovia::platform
