// exclude_glob_set with the ten default entries: time per path, for paths that
// are excluded (hit) and paths that are not (miss), globs compiled and cached.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/user_setting/exclude.h"
#include "src/user_setting/user_setting.h"

namespace us = trovia::user_setting;

namespace {

// Each path must be excluded by at least one default entry, or the check in run ends the hit
// benchmark with an error.
const std::vector<std::string> kHits = {
    "C:/work/project/node_modules/react/index.js",
    "C:/Users/alice/AppData/Local/Temp/tmp1234.txt",
    "D:/src/trovia/.git/objects/ab/cdef0123",
    "C:/Users/alice/AppData/Roaming/Code/User/settings.json",
};
const std::vector<std::string> kMisses = {
    "C:/Users/alice/Documents/reports/2024/quarterly-summary.docx",
    "D:/photos/2023/summer/IMG_20230712_101112.jpg",
    "C:/Program Files/Application/bin/app.exe",
    "E:/backup/项目/设计文档/说明.pdf",
};

// Every path is checked once before the loop, so a wrong answer ends the benchmark as an error
// instead of being timed, and the first call for each path stays out of the figure.
void run(benchmark::State& state, const std::vector<std::string>& paths, bool expected) {
  const auto& entries = us::default_exclude_entries();
  for (const auto& p : paths)
    if (us::exclude_glob_set(entries, p) != expected) state.SkipWithError("unexpected answer");
  std::size_t n = 0;
  for (auto _ : state) {
    // The paths are taken in turn: with four of them, calls 0 to 5 use indexes 0, 1, 2, 3, 0, 1.
    // The time is thus a mean over the list, which must not be empty because its size is the
    // divisor.
    bool r = us::exclude_glob_set(entries, paths[n++ % paths.size()]);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ExcludeGlobSetHit(benchmark::State& state) { run(state, kHits, true); }
void BM_ExcludeGlobSetMiss(benchmark::State& state) { run(state, kMisses, false); }
BENCHMARK(BM_ExcludeGlobSetHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExcludeGlobSetMiss)->Unit(benchmark::kMicrosecond);

}  // namespace
