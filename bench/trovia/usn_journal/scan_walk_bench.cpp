// The volume scan and the parallel walk over a tree of about 200 000 entries,
// beside fdfind -H -I and find on the same tree. Each prints entries per second;
// the counters vs_fdfind and vs_find are the other tool's time over ours, from
// one run of each (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "src/platform/parallel_walk.h"
#include "src/platform/process.h"
#include "src/platform/environment.h"
#include "src/usn_journal/usn_journal.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

namespace pf = trovia::platform;

namespace {

// The tree on disk and the two tools' times, all made in the constructor. A time of 0 means there
// is no figure to compare with.
struct Tree {
  tessera::testing::TempDir dir{"trovia-walk-bench"};
  std::string root;
  double fdfind_seconds = 0;  // 0: the tool is not installed
  double find_seconds = 0;

  Tree() {
    root = (dir.path() / "tree").string();
    tessera::testing::make_file_tree(root, 196'000, 50, 8);  // + 3 920 folders
    // -H and -I make fdfind list hidden and ignored entries too, so that it covers the whole tree
    // as the scan does. Both tools run after the tree is written, once each.
    fdfind_seconds = time_tool("fdfind", {"-H", "-I", ".", root});
    find_seconds = time_tool("find", {root});
  }

  // Seconds for one run of the tool, process start included; the program is looked up before the
  // clock starts. A tool that is not found, does not start or exits with a status other than 0
  // gives 0.
  static double time_tool(const std::string& name, std::vector<std::string> args) {
    auto program = pf::find_program(name, pf::process_environment());
    if (!program) return 0;
    auto start = std::chrono::steady_clock::now();
    auto status = pf::system_launcher().run_and_wait({*program, args, ""});
    if (!status || *status != 0) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// Built on the first call and shared by the three benchmarks, which call it before their loops, so
// that making the tree and running the tools are never timed.
Tree& tree() {
  static Tree* t = new Tree();
  return *t;
}

// seconds_per_run is the mean time of one pass over the tree. If find took 0.3 s and a pass takes
// 0.1 s, vs_find is 3. A tool whose time is 0 gets no counter.
void report(benchmark::State& state, std::size_t entries, double seconds_per_run) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
  state.counters["entries"] = static_cast<double>(entries);
  if (tree().fdfind_seconds > 0) state.counters["vs_fdfind"] = tree().fdfind_seconds / seconds_per_run;
  if (tree().find_seconds > 0) state.counters["vs_find"] = tree().find_seconds / seconds_per_run;
}

void BM_VolumeScan(benchmark::State& state) {
  Tree& t = tree();
  std::size_t entries = 0;
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto reader = trovia::usn_journal::open_usn_volume(t.root);
    // An error inside the loop must leave it at once, and returning also skips report, so a failed
    // scan gives no counters.
    if (!reader) return state.SkipWithError(reader.error().c_str());
    auto read = trovia::usn_journal::read_usn_journal(*reader);
    if (!read) return state.SkipWithError(read.error().c_str());
    entries = read->size();
    // The entries and the reader are still alive here, so freeing them counts in the library's own
    // time but not in total, from which the ratios are made.
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, entries, total / static_cast<double>(state.iterations()));
}

// The volume layer alone: the scan and the buffers, without parsing or paths.
void BM_VolumeEnumeration(benchmark::State& state) {
  Tree& t = tree();
  std::vector<std::uint8_t> buffer(trovia::usn_journal::kEnumBufferSize);
  std::size_t buffers = 0;
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto volume = pf::open_volume(t.root);
    if (!volume) return state.SkipWithError("cannot open");
    // Fresh in each iteration, so that every pass enumerates from the start.
    pf::MftEnumData in;
    buffers = 0;
    for (;;) {
      auto got = (*volume)->enum_usn_data(in, buffer);
      if (!got) break;
      ++buffers;
      // The first 8 bytes of a filled buffer say where the next call continues. Without copying
      // them into the request, each call would ask for the same range again.
      std::memcpy(&in.start_file_reference_number, buffer.data(), 8);
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["buffers"] = static_cast<double>(buffers);
  // Nothing is parsed here, so the count is written out: 196 000 files + 3 920 folders + 1. It has
  // to change with the arguments of make_file_tree.
  report(state, 199'921, total / static_cast<double>(state.iterations()));
}

void BM_ParallelWalk(benchmark::State& state) {
  Tree& t = tree();
  std::size_t entries = 0;
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pf::ParallelWalk walk(t.root);
    entries = 0;
    // An empty batch marks the end of the walk. Construction of the walk is inside the measured
    // time.
    for (auto batch = walk.next_batch(); !batch.empty(); batch = walk.next_batch()) entries += batch.size();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, entries, total / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_VolumeScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeEnumeration)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
