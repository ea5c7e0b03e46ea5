// Start-up of the desktop program under the X display named by DISPLAY (skipped without
// one): the time from starting the process to the first frame of its main page, and the
// resident memory of the program with its web processes, idle with the window shown.
//
// Each start gets fresh application-data and runtime folders. The window is hidden at
// start and shown when the page asks for it; here a second start shows it (the hand-over
// is sent as soon as the first start listens), so the figure is what a user sees who starts
// the program and brings its window up. The first frame is reported by the program through
// TROVIA_FIRST_FRAME_REPORT.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Running {
  pid_t pid = -1;
  double first_frame_ms = 0;
};

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

std::vector<std::string> program_env(const tessera::testing::TempDir& dir) {
  return {"XDG_DATA_HOME=" + dir.str() + "/data", "XDG_RUNTIME_DIR=" + dir.str() + "/run",
          "TROVIA_FIRST_FRAME_REPORT=" + dir.str() + "/frames", "NO_AT_BRIDGE=1"};
}

bool wait_until(auto done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool first_frame_seen(const std::string& report) {
  std::ifstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("/search") != std::string::npos) return true;
  }
  return false;
}

// Starts the program, shows its window and waits for the first frame of /search.
std::optional<Running> start(const tessera::testing::TempDir& dir, std::string& error) {
  ::mkdir((dir.str() + "/run").c_str(), 0700);
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::vector<std::string> env = program_env(dir);
  const auto started = Clock::now();
  Running running;
  running.pid = tessera::testing::spawn_program(TROVIA_APP, {}, env, quiet, quiet);
  const std::string socket = dir.str() + "/run/com.trovia/instance.sock";
  if (running.pid < 0 || !wait_until([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(30))) {
    error = "the program did not start";
  } else if (tessera::testing::wait_exit_status(tessera::testing::spawn_program(TROVIA_APP, {}, env, quiet, quiet)) !=
             0) {
    error = "the second start did not hand over";
  } else if (!wait_until([&] { return first_frame_seen(dir.str() + "/frames"); }, std::chrono::seconds(30))) {
    error = "the main page drew no frame";
  }
  ::close(quiet);
  running.first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (!error.empty()) {
    if (running.pid > 0) {
      ::kill(running.pid, SIGKILL);
      ::waitpid(running.pid, nullptr, 0);
    }
    return std::nullopt;
  }
  return running;
}

void stop(const Running& running) {
  ::kill(running.pid, SIGTERM);
  ::waitpid(running.pid, nullptr, 0);
}

// VmRSS in KiB of `pid`; 0 once it is gone.
std::uint64_t vm_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return 0;
}

// VmRSS in KiB of `pid` and of every process below it (the web and network processes).
std::uint64_t resident_kib(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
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

// Starts the program for one iteration; nothing (the benchmark skipped) without a display
// or when the start fails.
std::optional<Running> start_or_skip(benchmark::State& state, const tessera::testing::TempDir& dir) {
  if (!has_display()) {
    state.SkipWithError("no X display (DISPLAY is unset): run under xvfb-run or on a desktop to measure start-up");
    return std::nullopt;
  }
  std::string error;
  std::optional<Running> running = start(dir, error);
  if (!running) state.SkipWithError(error.c_str());
  return running;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    tessera::testing::TempDir dir("trovia-startup");
    const std::optional<Running> running = start_or_skip(state, dir);
    if (!running) return;
    state.SetIterationTime(running->first_frame_ms / 1000.0);
    stop(*running);
  }
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_IdleResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    tessera::testing::TempDir dir("trovia-memory");
    const std::optional<Running> running = start_or_skip(state, dir);
    if (!running) return;
    std::this_thread::sleep_for(std::chrono::seconds(3));  // idle after the first frame
    state.counters["rss_MiB"] = static_cast<double>(resident_kib(running->pid)) / 1024.0;
    state.counters["rss_main_process_MiB"] = static_cast<double>(vm_rss_kib(running->pid)) / 1024.0;
    stop(*running);
  }
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
