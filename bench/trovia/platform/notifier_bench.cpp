// Change events per second: 1 000 files created in a watched folder, each
// reported once, received from the channel.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "src/platform/change_notifier.h"
#include "tests/support/temp_dir.h"

namespace pf = trovia::platform;

namespace {

// Nothing is received until all files of a round exist, so a round's events may queue up behind
// the creations; the timed span covers both.
void BM_NotifierEvents(benchmark::State& state) {
  tessera::testing::TempDir dir("trovia-notify-bench");
  auto [sender, events] = tessera::core::bounded_channel<pf::ChangeEvent>(pf::kChangeChannelCapacity);
  auto notifier = pf::create_change_notifier(std::move(sender));
  if (!notifier || !(*notifier)->watch(dir.str())) return state.SkipWithError("cannot watch");
  constexpr int kFiles = 1000;
  std::int64_t received = 0;
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < kFiles; ++i) {
      int fd = ::open(dir.sub(fmt::format("f{}-{}", round, i)).c_str(),
                      O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    for (int got = 0; got < kFiles;) {
      // The ten seconds bound each wait, not the round. Events are counted without a look at their
      // path or kind.
      auto e = events.recv_for(std::chrono::seconds(10));
      if (!e) return state.SkipWithError("events lost");
      ++got;
    }
    received += kFiles;
    state.PauseTiming();
    for (int i = 0; i < kFiles; ++i) ::unlink(dir.sub(fmt::format("f{}-{}", round, i)).c_str());
    // Takes the deletions' events off the channel untimed; left there, they would count as
    // creations in the next round. A timeout just ends the draining.
    for (int got = 0; got < kFiles && events.recv_for(std::chrono::seconds(10)); ++got) {
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(received);
}

// Wall time sets the rate, since waiting in recv_for takes hardly any processor time.
BENCHMARK(BM_NotifierEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
