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

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "bench/support/desktop_program.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Running {
  pid_t pid = -1;
  double first_frame_ms = 0;
};

// Starts the program, shows its window and waits for the first frame of /search.
std::optional<Running> start(const tessera::testing::TempDir& dir, std::string& error) {
  const auto started = Clock::now();
  Running running;
  running.pid = trovia_bench::start_shown(TROVIA_APP, dir.str(), trovia_bench::program_env(dir.str()), error);
  running.first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (running.pid < 0) return std::nullopt;
  return running;
}

void stop(const Running& running) { trovia_bench::stop_program(running.pid); }

// Starts the program for one iteration; nothing (the benchmark skipped) without a display
// or when the start fails.
std::optional<Running> start_or_skip(benchmark::State& state, const tessera::testing::TempDir& dir) {
  if (!trovia_bench::has_display()) {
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
    state.counters["rss_MiB"] = static_cast<double>(trovia_bench::resident_kib(running->pid)) / 1024.0;
    state.counters["rss_main_process_MiB"] = static_cast<double>(trovia_bench::vm_rss_kib(running->pid)) / 1024.0;
    stop(*running);
  }
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
