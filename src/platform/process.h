// Starting other programs, always from an argument vector (never through a
// shell), behind an interface that tests can replace.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovia::platform {

class Environment;

struct LaunchRequest {
  std::string program;             // a path, or a name looked up in PATH
  std::vector<std::string> args;   // the arguments after the program name
  std::string working_dir;         // empty: this process's current folder
};

// A failed start: the operating-system error number and its text; or a program
// that started and reported failure through its exit status (exit_status not 0).
struct LaunchError {
  int code = 0;
  std::string os_message{};
  int exit_status = 0;
  std::string program{};  // with exit_status
  // "failed to execute process: " + os_message + " (os error " + code + ")", or
  // program + " exited with status " + exit_status.
  std::string message() const;
  // The error of the operating-system error number `code`, with the system's text.
  static LaunchError from_errno(int code);
  // `program` ran and ended with the non-zero `status`.
  static LaunchError exited(std::string program, int status);
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts the program with standard input and output on the null device, waits
  // for it to end and gives its exit status (128 + signal when a signal ended it).
  virtual std::expected<int, LaunchError> run_and_wait(const LaunchRequest& request) = 0;
  // Starts the program likewise and returns at once; the child is reaped in the
  // background when it ends.
  virtual std::expected<void, LaunchError> start_detached(const LaunchRequest& request) = 0;
};

// Launches real processes (posix_spawn; the working folder is set by the spawn
// itself, and the child inherits no descriptor of ours since all are close-on-exec).
ProcessLauncher& system_launcher();

// The path of this program's executable; empty when the system does not tell.
std::string executable_path();

// The first executable file named `name` in the folders of the PATH of `env`;
// a name with a slash is taken as a path. nullopt when there is none.
std::optional<std::string> find_program(std::string_view name, const Environment& env);

}  // namespace trovia::platform
