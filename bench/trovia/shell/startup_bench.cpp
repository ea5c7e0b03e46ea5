// Start-up of the program, as processes: `trovia --invoke get_theme` and
// `trovia --invoke search_local_paginated` from start to exit (warm cache, no running
// program, so that the call is served by the process itself), and, under the X display
// named by DISPLAY (skipped without one), the time from starting the desktop program to
// the first frame of its main page and its idle resident memory (the program's own, by
// holder with its GL driver's share and its threads, and with WebKit's processes).
//
// The search runs on an index of the names under /usr/share/doc, built once in the
// benchmark's data folder (TROVIA_BENCH_DOC_ROOT names another tree); beside it, in the
// same iterations, plocate answers the same word from its own database of that tree.
// With TROVIA_COMPARE_APP naming another build of the program (an older one, say), each
// iteration runs that build right after this one on the same data, so that the two are
// measured interleaved; its figures are the compare_* counters. Run pinned to one core
// (taskset -c 4) for figures that can be compared.
//
// Counters, milliseconds: p50_ms (and p90_ms), compare_p50_ms, locate_p50_ms; for the
// invocations also cpu_p50_ms and compare_cpu_p50_ms, the processor time (user and
// system) of the process, which a busy machine inflates far less than the wall time,
// and libraries (compare_libraries), the shared objects the call maps.
//
// Each desktop start gets fresh application-data and runtime folders. The window is
// hidden at start and shown when the page asks for it; here a second start shows it (the
// hand-over is sent as soon as the first start listens), so the figure is what a user
// sees who starts the program and brings its window up. The first frame is reported by
// the program through TROVIA_FIRST_FRAME_REPORT, with the stages before it (each a p50 in
// milliseconds from the start: shell_start_ms, shell_ms, web_process_ms, request_ms,
// script_ms) and page_p50_ms, the first frame that shows the search page itself; a build
// from before the stages has none of these. In each iteration of the two display benchmarks
// the program's window with WebKit alone (webkit_window/) starts too, with the program's
// graphics settings, window size and sandbox: webkit_window_p50_ms and webkit_window_rss_MiB
// are what WebKitGTK itself takes on this machine, which the program cannot go below.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bench/support/bench_store.h"
#include "bench/support/desktop_program.h"
#include "bench/support/local_files.h"
#include "bench/support/percentile.h"
#include "bench/trovia/memory/resident_breakdown.h"
#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/open_index.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The builds measured: this one, and the one TROVIA_COMPARE_APP names, if any.
std::vector<std::string> programs() {
  std::vector<std::string> out = {TROVIA_APP};
  if (const char* other = std::getenv("TROVIA_COMPARE_APP"); other != nullptr && *other != '\0') out.emplace_back(other);
  return out;
}

// Timings of each program, in milliseconds, reported as counters.
struct Timings {
  std::vector<std::vector<double>> of;   // by program
  std::vector<std::vector<double>> cpu;  // by program; empty when not measured
  std::vector<double> locate;

  explicit Timings(std::size_t programs) : of(programs), cpu(programs) {}

  void report(benchmark::State& state) {
    auto p = [](std::vector<double> v, double rank) {
      std::sort(v.begin(), v.end());
      return trovia_bench::nearest_rank(v, rank);
    };
    state.counters["p50_ms"] = p(of[0], 50);
    state.counters["p90_ms"] = p(of[0], 90);
    if (!cpu[0].empty()) state.counters["cpu_p50_ms"] = p(cpu[0], 50);
    if (of.size() > 1) {
      state.counters["compare_p50_ms"] = p(of[1], 50);
      state.counters["compare_p90_ms"] = p(of[1], 90);
      if (!cpu[1].empty()) state.counters["compare_cpu_p50_ms"] = p(cpu[1], 50);
    }
    if (!locate.empty()) state.counters["locate_p50_ms"] = p(locate, 50);
  }
};

struct ProcessTime {
  double wall_ms;
  double cpu_ms;  // user and system
};

// Runs `program args` to its end with `env`, its output discarded: its times, or nothing
// when it did not end with status 0.
std::optional<ProcessTime> run_to_end(const std::string& program, const std::vector<std::string>& args,
                                      const std::vector<std::string>& env) {
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto start = Clock::now();
  const pid_t pid = tessera::testing::spawn_program(program, args, env, quiet, quiet);
  int status = -1;
  rusage usage{};
  const bool ended = pid > 0 && ::wait4(pid, &status, 0, &usage) == pid;
  const double ms = ms_since(start);
  ::close(quiet);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  auto to_ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ProcessTime{ms, to_ms(usage.ru_utime) + to_ms(usage.ru_stime)};
}

// How many shared objects the dynamic loader maps for `program args` (its own account,
// LD_DEBUG=files, one "generating link map" line per object); nothing when the run fails.
std::optional<double> libraries_loaded(const std::string& program, const std::vector<std::string>& args,
                                       std::vector<std::string> env, const std::string& log_path) {
  env.emplace_back("LD_DEBUG=files");
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = tessera::testing::spawn_program(program, args, env, quiet, log);
  int status = -1;
  const bool ended = pid > 0 && ::waitpid(pid, &status, 0) == pid;
  ::close(quiet);
  ::close(log);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const std::string text = tessera::testing::read_file(log_path);
  double count = 0;
  for (std::size_t at = text.find("generating link map"); at != std::string::npos;
       at = text.find("generating link map", at + 1))
    ++count;
  return count;
}

// The data folder of the invocations: the index of the names under the document tree,
// where `trovia --invoke` opens it, and plocate's database of the same tree.
struct InvokeData {
  tessera::testing::TempDir dir{"trovia-bench-invoke"};
  std::string locate_db;
  std::size_t docs = 0;
  std::string error;

  InvokeData() {
    const char* root_text = std::getenv("TROVIA_BENCH_DOC_ROOT");
    const fs::path root = root_text != nullptr && *root_text != '\0' ? root_text : "/usr/share/doc";
    fs::create_directories(dir.sub("run"));
    fs::permissions(dir.sub("run"), fs::perms::owner_all);
    // The settings this process reads while it indexes.
    ::setenv("LOCALAPPDATA", dir.sub("settings").c_str(), 1);
    auto store = trovia_bench::open_bench_store(dir.sub("data/com.trovia/troviacachedata/idx"));
    if (!store) {
      error = "cannot make the index: " + store.error().message();
      return;
    }
    std::vector<fs::directory_entry> entries;
    trovia_bench::walk(root, entries);
    std::vector<trovia::idx_store::FileEntry> batch;
    std::error_code ec;
    for (const auto& entry : entries) {
      const bool is_dir = entry.is_directory(ec) && !entry.is_symlink(ec);
      batch.push_back(trovia_bench::name_entry(entry.path(), is_dir));
      if (batch.size() == 10'000) trovia::idx_store::quick_add_document(**store, std::exchange(batch, {}));
    }
    trovia::idx_store::quick_add_document(**store, std::move(batch));
    trovia::idx_store::commit_index(**store);
    docs = entries.size();
    locate_db = dir.sub("locate.db");
    const std::string command = fmt::format(
        "updatedb --database-root '{}' --output '{}' --prunepaths '' --prunefs '' --prune-bind-mounts no "
        "--require-visibility no",
        root.string(), locate_db);
    if (std::system(command.c_str()) != 0) locate_db.clear();
  }

  std::vector<std::string> env() const {
    return {"XDG_DATA_HOME=" + dir.sub("data"), "LOCALAPPDATA=" + dir.sub("data"), "XDG_RUNTIME_DIR=" + dir.sub("run")};
  }
};

InvokeData& invoke_data() {
  static InvokeData data;
  return data;
}

void invoke(benchmark::State& state, const std::vector<std::string>& args, const std::vector<std::string>& locate) {
  InvokeData& data = invoke_data();
  if (!data.error.empty()) {
    state.SkipWithError(data.error.c_str());
    return;
  }
  const std::vector<std::string> builds = programs();
  Timings timings(builds.size());
  for (auto _ : state) {
    for (std::size_t b = 0; b < builds.size(); ++b) {
      std::optional<ProcessTime> run = run_to_end(builds[b], args, data.env());
      if (!run) {
        state.SkipWithError(fmt::format("{} {} failed", builds[b], fmt::join(args, " ")).c_str());
        return;
      }
      timings.of[b].push_back(run->wall_ms);
      timings.cpu[b].push_back(run->cpu_ms);
    }
    if (!locate.empty() && !data.locate_db.empty()) {
      std::vector<std::string> locate_args = {"-d", data.locate_db, "-i", "-l", "20"};
      locate_args.insert(locate_args.end(), locate.begin(), locate.end());
      if (std::optional<ProcessTime> run = run_to_end("/usr/bin/plocate", locate_args, {}))
        timings.locate.push_back(run->wall_ms);
    }
  }
  state.counters["docs"] = static_cast<double>(data.docs);
  for (std::size_t b = 0; b < builds.size() && b < 2; ++b) {
    if (std::optional<double> count = libraries_loaded(builds[b], args, data.env(), data.dir.sub("ld-debug.txt")))
      state.counters[b == 0 ? "libraries" : "compare_libraries"] = *count;
  }
  timings.report(state);
}

void BM_InvokeGetTheme(benchmark::State& state) { invoke(state, {"--invoke", "get_theme"}, {}); }
BENCHMARK(BM_InvokeGetTheme)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_InvokeSearchLocalPaginated(benchmark::State& state) {
  invoke(state, {"--invoke", "search_local_paginated", R"({"kw":"python","pageNo":1,"pageSize":20})"}, {"python"});
}
BENCHMARK(BM_InvokeSearchLocalPaginated)->Iterations(20)->Unit(benchmark::kMillisecond);

struct Running {
  pid_t pid = -1;
  Clock::time_point started;
  double first_frame_ms = 0;
};

// Starts `program` in `dir`, shows its window and waits for the first frame of /search.
std::optional<Running> start(const std::string& program, const tessera::testing::TempDir& dir, std::string& error,
                             std::vector<std::string> extra_env = {}) {
  Running running;
  running.started = Clock::now();
  running.pid =
      trovia_bench::start_shown(program, dir.str(), trovia_bench::program_env(dir.str(), std::move(extra_env)), error);
  running.first_frame_ms = ms_since(running.started);
  if (running.pid < 0) return std::nullopt;
  return running;
}

// The stages of a start that the breakdown prints, by their counter's name, in the order
// they happen: the shell's construction begins and ends, WebKit starts the web process, the
// search document is requested, its first script runs, and the first frame that shows the
// search page itself (after the frame of p50_ms, the first once the document's scripts ran).
struct StageCounter {
  std::string_view counter;
  std::string_view stage;
  bool search_page_only;  // the search document's stage, not the first of its name
};
constexpr StageCounter STAGE_COUNTERS[] = {
    {"shell_start_ms", "shell-start", false}, {"shell_ms", "shell", false},
    {"web_process_ms", "web-process", false}, {"request_ms", "request", true},
    {"script_ms", "script", true},            {"page_p50_ms", "page", true},
};

// The milliseconds from `running`'s start to each of STAGE_COUNTERS in the report of `dir`,
// waiting for the search page's own frame; empty for a build that reports no stages.
std::vector<double> stage_times(const Running& running, const tessera::testing::TempDir& dir) {
  const bool staged = trovia_bench::search_page_stage(trovia_bench::start_stages(dir.str()), "script").has_value();
  if (!staged || !trovia_bench::wait_until(
                     [&] { return trovia_bench::search_page_stage(trovia_bench::start_stages(dir.str()), "page"); },
                     std::chrono::seconds(30)))
    return {};
  const std::vector<trovia_bench::StartStage> stages = trovia_bench::start_stages(dir.str());
  const double origin = std::chrono::duration<double, std::milli>(running.started.time_since_epoch()).count();
  std::vector<double> times;
  for (const StageCounter& counter : STAGE_COUNTERS) {
    std::optional<trovia_bench::StartStage> stage;
    if (counter.search_page_only) {
      stage = trovia_bench::search_page_stage(stages, counter.stage);
    } else {
      const auto first = std::find_if(stages.begin(), stages.end(), [&](const auto& s) { return s.name == counter.stage; });
      if (first != stages.end()) stage = *first;
    }
    times.push_back(stage ? stage->monotonic_ms - origin : 0.0);
  }
  return times;
}

bool skipped_without_display(benchmark::State& state) {
  if (trovia_bench::has_display()) return false;
  state.SkipWithError("no X display (DISPLAY is unset): run under xvfb-run or on a desktop to measure start-up");
  return true;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  if (skipped_without_display(state)) return;
  const std::vector<std::string> builds = programs();
  Timings timings(builds.size());
  // By build, by STAGE_COUNTERS: the milliseconds of each start.
  std::vector<std::vector<std::vector<double>>> stages(builds.size(), std::vector<std::vector<double>>(std::size(STAGE_COUNTERS)));
  std::vector<double> webkit_window;  // the first frame of the window with WebKit alone
  for (auto _ : state) {
    for (std::size_t b = 0; b < builds.size(); ++b) {
      tessera::testing::TempDir dir("trovia-startup");
      std::string error;
      const std::optional<Running> running = start(builds[b], dir, error);
      if (!running) {
        state.SkipWithError(fmt::format("{}: {}", builds[b], error).c_str());
        return;
      }
      timings.of[b].push_back(running->first_frame_ms);
      const std::vector<double> times = stage_times(*running, dir);
      for (std::size_t i = 0; i < times.size(); ++i) stages[b][i].push_back(times[i]);
      trovia_bench::stop_program(running->pid);
    }
    // The same window with WebKit alone, in the same iteration.
    tessera::testing::TempDir dir("trovia-startup-webkit");
    std::string error;
    const Clock::time_point started = Clock::now();
    const pid_t window = trovia_bench::start_webkit_window(TROVIA_WEBKIT_WINDOW, dir.str(), error);
    if (window < 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    webkit_window.push_back(ms_since(started));
    trovia_bench::stop_program(window);
  }
  timings.report(state);
  std::sort(webkit_window.begin(), webkit_window.end());
  state.counters["webkit_window_p50_ms"] = trovia_bench::nearest_rank(webkit_window, 50);
  for (std::size_t b = 0; b < builds.size() && b < 2; ++b) {
    for (std::size_t i = 0; i < std::size(STAGE_COUNTERS); ++i) {
      std::vector<double>& times = stages[b][i];
      if (times.empty()) continue;
      std::sort(times.begin(), times.end());
      state.counters[fmt::format("{}{}", b == 0 ? "" : "compare_", STAGE_COUNTERS[i].counter)] =
          trovia_bench::nearest_rank(times, 50);
    }
  }
}
BENCHMARK(BM_StartToFirstFrame)->Iterations(10)->Unit(benchmark::kMillisecond);

// Idle after the first frame: long enough for the program's first idle cycle, which gives
// back what the start used.
constexpr auto kIdleSpell = std::chrono::seconds(10);

void BM_IdleResidentMemory(benchmark::State& state) {
  if (skipped_without_display(state)) return;
  const std::vector<std::string> builds = programs();
  // By build: the program's own resident size, its GL driver's share, its threads, and the
  // resident size of the program with WebKit's processes, each in MiB (threads a count).
  std::vector<std::vector<double>> own(builds.size()), gl(builds.size()), threads(builds.size()),
      tree(builds.size());
  std::vector<double> webkit_window;  // the window with WebKit alone, MiB
  for (auto _ : state) {
    for (std::size_t b = 0; b < builds.size(); ++b) {
      tessera::testing::TempDir dir("trovia-memory");
      std::string error;
      // A fresh data folder starts the first crawl: of an empty folder here, so that what is
      // measured is the idle program, not one crawling the machine's drives.
      fs::create_directories(dir.sub("empty"));
      const std::optional<Running> running =
          start(builds[b], dir, error, {"TROVIA_DRIVE_ROOTS=" + dir.sub("empty") + "/"});
      if (!running) {
        state.SkipWithError(fmt::format("{}: {}", builds[b], error).c_str());
        return;
      }
      std::this_thread::sleep_for(kIdleSpell);
      const trovia_bench::ResidentBreakdown holders = trovia_bench::resident_breakdown(running->pid, "");
      own[b].push_back(static_cast<double>(holders.total_kib) / 1024.0);
      const auto gl_kib = holders.rss_kib.find("GL driver");
      gl[b].push_back(gl_kib == holders.rss_kib.end() ? 0.0 : static_cast<double>(gl_kib->second) / 1024.0);
      threads[b].push_back(static_cast<double>(trovia_bench::thread_count(running->pid)));
      tree[b].push_back(static_cast<double>(trovia_bench::resident_kib(running->pid)) / 1024.0);
      if (own[b].size() == 1) {
        std::printf("  %s, idle after the first frame:\n", builds[b].c_str());
        trovia_bench::print_breakdown(holders);
        trovia_bench::print_thread_names(running->pid);
      }
      trovia_bench::stop_program(running->pid);
    }
    tessera::testing::TempDir dir("trovia-memory-webkit");
    std::string error;
    const pid_t window = trovia_bench::start_webkit_window(TROVIA_WEBKIT_WINDOW, dir.str(), error);
    if (window < 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::this_thread::sleep_for(kIdleSpell);
    const trovia_bench::ResidentBreakdown holders = trovia_bench::resident_breakdown(window, "");
    webkit_window.push_back(static_cast<double>(holders.total_kib) / 1024.0);
    if (webkit_window.size() == 1) {
      std::printf("  the same window with WebKit alone, idle after the first frame:\n");
      trovia_bench::print_breakdown(holders);
    }
    trovia_bench::stop_program(window);
  }
  auto p50 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return trovia_bench::nearest_rank(v, 50);
  };
  for (std::size_t b = 0; b < builds.size(); ++b) {
    const std::string prefix = b == 0 ? "" : "compare_";
    state.counters[prefix + "rss_main_process_MiB"] = p50(own[b]);
    state.counters[prefix + "gl_driver_MiB"] = p50(gl[b]);
    state.counters[prefix + "threads"] = p50(threads[b]);
    state.counters[prefix + "rss_MiB"] = p50(tree[b]);
  }
  state.counters["webkit_window_rss_MiB"] = p50(webkit_window);
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
