// Cost per path of the three path helpers, over paths shaped like those of a crawl.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/trovia/utils/alloc_counter.h"
#include "src/utils/paths.h"

namespace {

using trovia::bench::allocations;

// Built once, 5 folders by 6 names giving 30 paths, so the helpers all see the same input.
const std::vector<std::string>& sample_paths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    const char* dirs[] = {"c:/Users/u1/Documents//reports", "D:/photos/2024//05", "/home/u/projects/trovia/src",
                          "e:/archive//old//backups", "C:/Program Files/app"};
    // The names cover an upper-case extension, two dots, a leading dot and no dot at all.
    const char* names[] = {"annual report.docx", "IMG_0001.JPG", "main.cpp", "backup.tar.gz", ".profile", "README"};
    for (const char* d : dirs)
      for (const char* n : names) out.push_back(std::string(d) + "/" + n);
    return out;
  }();
  return paths;
}

template <typename F>
void per_path(benchmark::State& state, F f) {
  // Fetched before the allocation count is read, so that building the list is not charged to the
  // helper.
  const auto& paths = sample_paths();
  std::uint64_t before = allocations.load();
  for (auto _ : state)
    for (const std::string& p : paths) benchmark::DoNotOptimize(f(p));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
  // A rate, inverted, is time per path: 1000 iterations over 30 paths in 3 ms give 100 ns. The
  // library holds the value in seconds and prints it with a unit prefix.
  state.counters["ns_per_path"] = benchmark::Counter(static_cast<double>(state.iterations() * paths.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Divided by the paths here and by the iterations in the library: 60 000 allocations over 1000
  // iterations of 30 paths give 2. The count is for the whole process, so nothing else should
  // allocate during the loop.
  state.counters["allocs_per_path"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(paths.size()),
                         benchmark::Counter::kAvgIterations);
}

void BM_NormalizeDrivePath(benchmark::State& state) {
  per_path(state, [](const std::string& p) { return trovia::utils::normalize_drive_path(p); });
}
BENCHMARK(BM_NormalizeDrivePath);

void BM_PathFileName(benchmark::State& state) {
  per_path(state, [](const std::string& p) { return trovia::utils::path_file_name(p); });
}
BENCHMARK(BM_PathFileName);

void BM_PathExtension(benchmark::State& state) {
  per_path(state, [](const std::string& p) { return trovia::utils::path_extension(p); });
}
BENCHMARK(BM_PathExtension);

}  // namespace
