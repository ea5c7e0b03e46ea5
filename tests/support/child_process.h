// Child processes for tests that need a second process: the test executable run
// again (locks held across processes; it sees the parent's environment plus one
// variable, which its own start-up code looks for before any test runs), or a
// program of the build. The child is exec'd fresh, so it carries none of the
// parent's threads.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tessera::testing {

// Starts `program` with `args` after its name and the parent's environment, where
// each "NAME=value" of `env` replaces or adds that variable, and gives its process
// id (-1 when it could not start). A descriptor given as `stdout_fd` or
// `stderr_fd` becomes the child's standard output or error.
inline pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, int stdout_fd = -1, int stderr_fd = -1) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool keep = true;
    for (const std::string& set : env) {
      if (entry.starts_with(set.substr(0, set.find('=')) + "=")) keep = false;
    }
    if (keep) env_text.emplace_back(entry);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (stderr_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for the child `pid` and gives its exit status (-1 when `pid` is -1 or the
// child did not exit).
inline int wait_exit_status(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts this executable with `name`=`value` added to the environment and gives
// its process id (-1 when it could not start). When `stdout_fd` is given, the
// child writes its standard output there.
inline pid_t spawn_self_with_env(std::string_view name, std::string_view value, int stdout_fd = -1) {
  return spawn_program("/proc/self/exe", {}, {std::string(name) + "=" + std::string(value)}, stdout_fd);
}

// Starts this executable with `name`=`value` added to the environment, waits
// for it and gives its exit status (-1 when it could not start or did not exit).
inline int run_self_with_env(std::string_view name, std::string_view value) {
  return wait_exit_status(spawn_self_with_env(name, value));
}

}  // namespace tessera::testing
