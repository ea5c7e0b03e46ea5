// Re-running the test executable as a child process, for tests that need a
// second process (locks held across processes). The child is exec'd fresh, so
// it carries none of the parent's threads; it sees the parent's environment
// plus one variable, which its own start-up code looks for before any test runs.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tessera::testing {

// Starts this executable with `name`=`value` added to the environment and gives
// its process id (-1 when it could not start). When `stdout_fd` is given, the
// child writes its standard output there.
inline pid_t spawn_self_with_env(std::string_view name, std::string_view value, int stdout_fd = -1) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(name) + "=" + std::string(value));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Starts this executable with `name`=`value` added to the environment, waits
// for it and gives its exit status (-1 when it could not start or did not exit).
inline int run_self_with_env(std::string_view name, std::string_view value) {
  const pid_t pid = spawn_self_with_env(name, value);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tessera::testing
