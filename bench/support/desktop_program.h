// The desktop program as a benchmark runs it: started under the X display named by
// DISPLAY with its own application-data and runtime folders, its window brought up by
// a second start (the hand-over is sent as soon as the first start listens), and
// measured from /proc while it runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace trovia_bench {

inline bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// The environment of a start whose data and runtime folders lie in `dir`, with `extra`
// ("NAME=value") added.
inline std::vector<std::string> program_env(const std::string& dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> env = {"XDG_DATA_HOME=" + dir + "/data", "XDG_RUNTIME_DIR=" + dir + "/run",
                                  "TROVIA_FIRST_FRAME_REPORT=" + dir + "/frames", "NO_AT_BRIDGE=1"};
  for (std::string& item : extra) env.push_back(std::move(item));
  return env;
}

// Polls `done` every `step` until it holds (true) or `limit` has passed (false).
inline bool wait_until(auto done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// One line of a start's stage report (the shell's TROVIA_FIRST_FRAME_REPORT).
struct StartStage {
  std::string name;
  double monotonic_ms = 0;  // of the monotonic clock, which std::chrono::steady_clock reads
  std::string url;          // what the stage concerns, if anything
};

// The stage report of a start in `dir`, in its order. A build from before the stages wrote
// only the URL of each document's first frame: such a line is a "frame" without a time.
inline std::vector<StartStage> start_stages(const std::string& dir) {
  std::ifstream in(dir + "/frames");
  std::vector<StartStage> stages;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("trovia-app:")) {
      stages.push_back({"frame", 0, line});
      continue;
    }
    std::istringstream fields(line);
    StartStage stage;
    if (fields >> stage.name >> stage.monotonic_ms) {
      fields >> stage.url;
      stages.push_back(std::move(stage));
    }
  }
  return stages;
}

// The first stage `name` of the search page in a start's report, if there is one yet.
inline std::optional<StartStage> search_page_stage(const std::vector<StartStage>& stages, std::string_view name) {
  for (const StartStage& stage : stages) {
    if (stage.name == name && stage.url.find("/search") != std::string::npos) return stage;
  }
  return std::nullopt;
}

// Whether the frame report of a start in `dir` names a frame of the search page.
inline bool first_frame_seen(const std::string& dir) { return search_page_stage(start_stages(dir), "frame").has_value(); }

// Starts `program` with `env` and its output thrown away; the process id, or -1.
inline pid_t spawn_quiet(const std::string& program, const std::vector<std::string>& env) {
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = tessera::testing::spawn_program(program, {}, env, quiet, quiet);
  ::close(quiet);
  return pid;
}

// The answer of a start that failed with `why`: `error` set, the process (if any) killed.
inline pid_t failed_start(pid_t pid, std::string why, std::string& error) {
  error = std::move(why);
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return -1;
}

// Starts `program` with `env` (from program_env over `dir`), shows its window and waits
// for the first frame of the search page. The process id, or -1 with `error` set (the
// process then killed).
inline pid_t start_shown(const std::string& program, const std::string& dir, const std::vector<std::string>& env,
                         std::string& error) {
  ::mkdir((dir + "/run").c_str(), 0700);
  // A start after an earlier one in `dir` must not take that one's socket for its own.
  const std::string socket = dir + "/run/com.trovia/instance.sock";
  std::error_code ec;
  std::filesystem::remove(socket, ec);
  const pid_t pid = spawn_quiet(program, env);
  if (pid < 0 || !wait_until([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(30)))
    return failed_start(pid, "the program did not start", error);
  if (tessera::testing::wait_exit_status(spawn_quiet(program, env)) != 0)
    return failed_start(pid, "the second start did not hand over", error);
  if (!wait_until([&] { return first_frame_seen(dir); }, std::chrono::seconds(30)))
    return failed_start(pid, "the main page drew no frame", error);
  return pid;
}

// Starts `window`, the program's window with WebKit alone (bench/trovia/shell/webkit_window),
// with the environment of program_env over `dir`, and waits for its page's first frame.
// The process id, or -1 with `error` set (the process then killed).
inline pid_t start_webkit_window(const std::string& window, const std::string& dir, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(window, ec))
    return failed_start(-1, window + " is not built (the benchmarks target builds it)", error);
  ::mkdir((dir + "/run").c_str(), 0700);
  const pid_t pid = spawn_quiet(window, program_env(dir));
  if (pid < 0 || !wait_until([&] { return first_frame_seen(dir); }, std::chrono::seconds(30)))
    return failed_start(pid, "the WebKit window drew no frame", error);
  return pid;
}

// Ends the program as a session logout does, and waits for it.
inline void stop_program(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// The number after `key` in /proc/PID/status (VmRSS in KiB, Threads); 0 once it is gone.
inline std::uint64_t proc_status_field(pid_t pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':')
      return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

inline std::uint64_t vm_rss_kib(pid_t pid) { return proc_status_field(pid, "VmRSS"); }
inline std::uint64_t thread_count(pid_t pid) { return proc_status_field(pid, "Threads"); }

// The descriptors `pid` holds open.
inline std::uint64_t open_descriptor_count(pid_t pid) {
  std::error_code ec;
  std::uint64_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

// The fields of /proc/PID/stat after the command name, from the state on (field 3 of
// proc(5) is element 0); empty once the process is gone.
inline std::vector<std::string> proc_stat_fields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(std::move(field));
  return fields;
}

// The processor time `pid` has used so far (user and system), in clock ticks.
inline std::uint64_t cpu_ticks(pid_t pid) {
  const std::vector<std::string> fields = proc_stat_fields(pid);
  if (fields.size() < 13) return 0;
  return std::stoull(fields[11]) + std::stoull(fields[12]);  // utime, stime
}

// VmRSS in KiB of `pid` and of every process below it (the web and network processes).
inline std::uint64_t resident_kib(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    const std::vector<std::string> fields = proc_stat_fields(pid);
    if (fields.size() > 1) parents.emplace_back(pid, static_cast<pid_t>(std::stol(fields[1])));
  }
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  std::uint64_t total = 0;
  for (const pid_t pid : tree) total += vm_rss_kib(pid);
  return total;
}

}  // namespace trovia_bench
