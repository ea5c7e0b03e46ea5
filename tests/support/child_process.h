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

// Starts this executable with `name`=`value` added to the environment; gives
// its process id, or -1 when it could not start.
inline pid_t spawn_self_with_env(std::string_view name, std::string_view value) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(name) + "=" + std::string(value));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// The same, then waits for the child and gives its exit status (-1 when it
// could not start or did not exit).
inline int run_self_with_env(std::string_view name, std::string_view value) {
  const pid_t pid = spawn_self_with_env(name, value);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tessera::testing
