// Directory layer figures: cached opens, registrations as the managed set grows,
// garbage collection over a thousand managed files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessera/directory/managed_directory.h"
#include "tessera/directory/mmap_directory.h"

namespace fs = std::filesystem;
using namespace tessera::directory;

namespace {

// Sets up each benchmark on real files in a temporary folder of its own, which is removed once its
// loop ends. The two managed benchmarks write .managed.json by hand before wrapping the directory,
// so they start from a known set without paying for one registration per path. segment_name gives
// both that list and the later calls their names, so the two must keep using the same numbering.
fs::path make_temp_dir(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data());
}

// Adding 100000 keeps the number at six digits for i from 0 to 899999, so names are distinct and
// equally long: i = 7 ends in 100007.idx.
std::string segment_name(int i) { return "0123456789abcdef0123456789ab" + std::to_string(100000 + i) + ".idx"; }

// Opens of a file some reader already holds: the map comes from the cache.
void BM_CachedGetFileHandle(benchmark::State& state) {
  // Static because all benchmark threads share them. Thread 0 fills them before the loop, whose
  // start is a barrier, so the others see them ready.
  static fs::path root;
  static std::unique_ptr<MmapDirectory> dir;
  static std::shared_ptr<const tessera::directory::FileHandle> held;
  if (state.thread_index() == 0) {
    root = make_temp_dir("tessera-bench-open");
    std::ofstream(root / "seg.idx") << std::string(1 << 16, 'x');
    dir = std::make_unique<MmapDirectory>(*open_mmap_directory(root));
    held = *dir->get_file_handle("seg.idx");
  }
  for (auto _ : state) {
    auto handle = dir->get_file_handle("seg.idx");
    benchmark::DoNotOptimize(handle);
  }
  state.SetItemsProcessed(state.iterations());
  // The loop's end is a barrier too, so no thread still uses dir here. The handle and directory go
  // before the files they map.
  if (state.thread_index() == 0) {
    held.reset();
    dir.reset();
    fs::remove_all(root);
  }
}
BENCHMARK(BM_CachedGetFileHandle)->Threads(1)->Threads(8)->UseRealTime();

// Registering a new path rewrites .managed.json whole (and atomically): the cost grows
// with the set.
void BM_RegisterManagedFile(benchmark::State& state) {
  const int existing = static_cast<int>(state.range(0));
  fs::path root = make_temp_dir("tessera-bench-register");
  {
    std::string json = "[";
    for (int i = 0; i < existing; ++i) json += (i ? ",\"" : "\"") + segment_name(i) + "\"";
    json += "]\n";
    // The temporary stream closes at the end of this statement, so the list is on disk before the
    // directory opens.
    std::ofstream(root / ".managed.json") << json;
  }
  auto managed = wrap_managed_directory(std::make_unique<MmapDirectory>(*open_mmap_directory(root)));
  // Numbering continues after the listed names, so every call adds a new path: with 100 listed,
  // the first is segment_name(100). The set therefore grows during the run, and managed_paths
  // reports its final size.
  int next = existing;
  for (auto _ : state) {
    auto registered = managed->register_managed_file(segment_name(next++));
    if (!registered) state.SkipWithError("registration failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["managed_paths"] = static_cast<double>(next);
  fs::remove_all(root);
}
BENCHMARK(BM_RegisterManagedFile)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One collection over 1 000 managed files of which 500 are no longer living.
void BM_GarbageCollect1000(benchmark::State& state) {
  fs::path root = make_temp_dir("tessera-bench-gc");
  std::vector<fs::path> living;
  // Even numbers live, which leaves the 500 odd ones to delete.
  for (int i = 0; i < 1000; i += 2) living.push_back(segment_name(i));
  living.push_back("meta.json");
  for (auto _ : state) {
    // A collection deletes its files, so each iteration restores them, the list and the wrapper
    // off the clock.
    state.PauseTiming();
    std::string json = "[\"meta.json\"";
    for (int i = 0; i < 1000; ++i) {
      json += ",\"" + segment_name(i) + "\"";
      std::ofstream(root / segment_name(i)) << "x";
    }
    json += "]\n";
    std::ofstream(root / ".managed.json") << json;
    auto managed = wrap_managed_directory(std::make_unique<MmapDirectory>(*open_mmap_directory(root)));
    state.ResumeTiming();
    auto report = managed->garbage_collect([&] { return living; });
    if (!report || report->deleted.size() != 500) state.SkipWithError("collection failed");
  }
  fs::remove_all(root);
}
BENCHMARK(BM_GarbageCollect1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
