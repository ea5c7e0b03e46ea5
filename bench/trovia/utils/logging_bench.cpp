// Cost of a log call: one below the enabled level (must be a few nanoseconds and
// allocate nothing) and one written as a full line.
#include <benchmark/benchmark.h>

#include "bench/trovia/utils/alloc_counter.h"
#include "src/utils/log_appenders.h"
#include "src/utils/logging.h"

namespace {

using trovia::bench::allocations;

class NullAppender : public tessera::log::Appender {
 public:
  void append(const tessera::log::Record&) override {}
};

void BM_FilteredOutInfo(benchmark::State& state) {
  auto sink = std::make_shared<NullAppender>();
  tessera::log::install(trovia::utils::build_log_config(sink, sink));
  std::uint64_t before = allocations.load();
  int i = 0;
  for (auto _ : state) {
    LOG_INFO("trovia::utils", "filtered {} {}", i, "text");
    ++i;
  }
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
  tessera::log::install(tessera::log::Config{{}, tessera::log::Level::Off, {}});
}
BENCHMARK(BM_FilteredOutInfo);

void BM_FilteredOutEngineWarn(benchmark::State& state) {
  auto sink = std::make_shared<NullAppender>();
  tessera::log::install(trovia::utils::build_log_config(sink, sink));
  std::uint64_t before = allocations.load();
  for (auto _ : state) LOG_WARN("tessera::indexer::segment_updater", "filtered {}", 1);
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
  tessera::log::install(tessera::log::Config{{}, tessera::log::Level::Off, {}});
}
BENCHMARK(BM_FilteredOutEngineWarn);

// Formatting and writing one Error line through both appenders' paths; the
// "file" appender writes to the null device, so the figure excludes the disk.
void BM_WrittenErrorLine(benchmark::State& state) {
  auto file = trovia::utils::FileAppender::open("/dev/null");
  if (!file) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  auto console = std::make_shared<NullAppender>();
  tessera::log::install(trovia::utils::build_log_config(console, *file));
  int i = 0;
  for (auto _ : state) {
    LOG_ERROR("trovia::utils", "读取日志目录失败 {}: {}", "/home/u/.local/share/com.trovia/log", i);
    ++i;
  }
  tessera::log::install(tessera::log::Config{{}, tessera::log::Level::Off, {}});
}
BENCHMARK(BM_WrittenErrorLine);

}  // namespace

namespace {

// The line layout alone, without the write.
void BM_FormatLine(benchmark::State& state) {
  trovia::utils::FixedClock clock = trovia::utils::FixedClock::at(2024, 5, 1, 9, 30, 12, 345'678'900,
                                                                  std::chrono::hours(8));
  std::string line;
  tessera::log::Record record{tessera::log::Level::Error, "trovia::utils",
                              "读取日志目录失败 /home/u/.local/share/com.trovia/log: 7", clock.now()};
  for (auto _ : state) {
    line.clear();
    trovia::utils::append_log_line(line, record, trovia::utils::system_local_clock());
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_FormatLine);

}  // namespace
