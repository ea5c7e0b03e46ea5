// The watcher over the real change notifier and the index store, in a
// temporary application-data folder.
//
// BM_WatcherBurst: 10 000 files made in one burst (TROVIA_BENCH_WATCH_FILES),
// events handled per second until the last of them has its document.
// BM_CreationToFound: one file made at a time; the delay until a search finds
// it (the index store's committed documents), counters p50_ms and p99_ms over
// the probes (TROVIA_BENCH_WATCH_PROBES, default 5).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "src/fs_watcher/fs_watcher.h"
#include "src/walk_exec/crawl_index.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
namespace we = trovia::walk_exec;

namespace {

int setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

tessera::testing::TempDir& app_dir() {
  static tessera::testing::TempDir* dir = [] {
    auto* d = new tessera::testing::TempDir("trovia-watch-bench");
    ::setenv("LOCALAPPDATA", d->str().c_str(), 1);
    return d;
  }();
  return *dir;
}

// A watcher thread on a fresh folder, stopped and joined at the end.
struct Watching {
  tessera::testing::TempDir dir{"trovia-watch-bench-tree"};
  std::jthread thread;
  Watching() {
    thread = std::jthread([root = dir.str()](std::stop_token stop) {
      trovia::fs_watcher::watch_drive(root, we::store_index(), stop, {});
    });
    // Until the root's watch is in place nothing is seen.
    for (int i = 0; !found(make("warm-up")) && i < 2'000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string make(const std::string& name) const {
    const std::string path = dir.sub(name);
    std::ofstream(path) << "x";
    return path;
  }
  static bool found(const std::string& path) { return !we::store_index().indexed_paths_below(path).empty(); }
};

void BM_WatcherBurst(benchmark::State& state) {
  (void)app_dir();
  const int files = setting("TROVIA_BENCH_WATCH_FILES", 10'000);
  Watching w;
  for (auto _ : state) {
    fs::path folder = w.dir.path() / ("burst" + std::to_string(state.iterations()));
    fs::create_directories(folder);
    std::string last;
    for (int i = 0; i < files; ++i) {
      last = (folder / fmt::format("f{}", i)).string();
      std::ofstream(last) << "x";
    }
    while (!Watching::found(last)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * files);
}

void BM_CreationToFound(benchmark::State& state) {
  (void)app_dir();
  const int probes = setting("TROVIA_BENCH_WATCH_PROBES", 5);
  Watching w;
  std::vector<double> delays;
  for (auto _ : state) {
    for (int i = 0; i < probes; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const std::string path = w.make("probe" + std::to_string(delays.size()));
      while (!Watching::found(path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      delays.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(delays.begin(), delays.end());
  auto at = [&](double q) { return delays[std::min(delays.size() - 1, static_cast<std::size_t>(q * delays.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}

BENCHMARK(BM_WatcherBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CreationToFound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
