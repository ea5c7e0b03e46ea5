// Transducer build, lookup and stream figures over one million real paths: every
// path under /usr of this machine, repeated under a few mirror roots until there
// are 1 M distinct sorted keys.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tessera/fst/builder.h"
#include "tessera/fst/fst.h"
#include "tessera/fst/stream.h"

namespace tessera::fst {
namespace {

constexpr std::size_t kKeys = 1'000'000;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::vector<std::string>& keys() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> paths;
    std::error_code ec;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator("/usr", fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      paths.push_back(it->path().string());
    }
    std::vector<std::string> out;
    out.reserve(kKeys);
    for (int mirror = 0; out.size() < kKeys && !paths.empty(); ++mirror) {
      const std::string root = mirror == 0 ? "" : "/mnt/backup" + std::to_string(mirror);
      for (const auto& p : paths) {
        if (out.size() == kKeys) break;
        out.push_back(root + p);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return all;
}

const Fst& fst() {
  static const Fst built = [] {
    FstBuilder b = FstBuilder::new_vec(0);
    std::uint64_t ord = 0;
    for (const auto& k : keys()) (void)b.insert(bytes_of(k), ord++);
    return *Fst::open(b.finish_vec());
  }();
  return built;
}

void BM_FstBuild(benchmark::State& state) {
  const auto& ks = keys();
  std::size_t size = 0;
  for (auto _ : state) {
    FstBuilder b = FstBuilder::new_vec(0);
    std::uint64_t ord = 0;
    for (const auto& k : ks) (void)b.insert(bytes_of(k), ord++);
    const auto bytes = b.finish_vec();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  std::size_t raw = 0;
  for (const auto& k : ks) raw += k.size();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ks.size()));
  state.counters["keys"] = static_cast<double>(ks.size());
  state.counters["bytes_per_key"] = static_cast<double>(size) / static_cast<double>(ks.size());
  state.counters["raw_bytes_per_key"] = static_cast<double>(raw) / static_cast<double>(ks.size());
}
BENCHMARK(BM_FstBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FstGetHit(benchmark::State& state) {
  const auto& ks = keys();
  const Fst& f = fst();
  std::mt19937 rng(1);
  std::vector<const std::string*> probes;
  for (int i = 0; i < 4096; ++i) probes.push_back(&ks[rng() % ks.size()]);
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = f.get(bytes_of(*probes[i++ & 4095]));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FstGetHit);

void BM_FstGetMiss(benchmark::State& state) {
  const auto& ks = keys();
  const Fst& f = fst();
  std::mt19937 rng(2);
  std::vector<std::string> probes;
  // Real prefixes with a changed last byte: misses found deep in the transducer.
  for (int i = 0; i < 4096; ++i) {
    std::string k = ks[rng() % ks.size()];
    k.back() = static_cast<char>(k.back() ^ 0x5A);
    probes.push_back(k + "\x01");
  }
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = f.get(bytes_of(probes[i++ & 4095]));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FstGetMiss);

void BM_FstStreamAll(benchmark::State& state) {
  const Fst& f = fst();
  std::size_t n = 0;
  for (auto _ : state) {
    auto s = f.stream();
    n = 0;
    while (auto item = s->next()) {
      if (!*item) break;
      ++n;
      benchmark::DoNotOptimize((*item)->output);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["keys"] = static_cast<double>(n);
}
BENCHMARK(BM_FstStreamAll)->Unit(benchmark::kMillisecond);

// Short bounded ranges: a seek, then about 100 keys.
void BM_FstStreamBounded(benchmark::State& state) {
  const auto& ks = keys();
  const Fst& f = fst();
  std::mt19937 rng(3);
  std::vector<std::pair<std::string, std::string>> ranges;
  for (int i = 0; i < 256; ++i) {
    const std::size_t a = rng() % (ks.size() - 100);
    ranges.push_back({ks[a], ks[a + 100]});
  }
  std::size_t i = 0, total = 0;
  for (auto _ : state) {
    const auto& [lo, hi] = ranges[i++ & 255];
    auto s = f.range().ge(bytes_of(lo)).lt(bytes_of(hi)).into_stream();
    while (auto item = s->next()) {
      if (!*item) break;
      ++total;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_FstStreamBounded)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessera::fst
