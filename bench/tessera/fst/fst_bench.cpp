// Transducer build, lookup and stream figures over one million real paths: every
// path under /usr of this machine, repeated under a few mirror roots until there
// are 1 M distinct sorted keys.
//
// The BM_Paired benchmarks time a figure and its baseline alternately in every
// iteration and report both medians (ns per lookup or per key) and their ratio:
//   GetHitVsLowerBound     4 096 random keys: Fst::get against std::lower_bound
//                          over the sorted std::vector<std::string>    (ratio <= 0.8)
//   GetCachedVsLowerBound  16 keys looked up over and over, so that the bytes
//                          they touch stay in the caches               (figure <= 400 ns)
//   GetMissVsHit           absent keys that part from a real key at its last
//                          byte, against as many other random hits
//                          (not the keys the misses came from, whose
//                          bytes the misses would bring into the caches) (ratio <= 1)
//   StreamAllVsCopy        every key through a stream against copying the
//                          sorted vector's keys; both copy each key
//                          into one reused std::string                 (ratio <= 5)
//   StreamRangeVsCopy      a seek and `range` keys of [ge, lt) against
//                          finding both ends by lower_bound and the
//                          same copies                                 (ratio <= 5)
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/paired.h"
#include "tessera/fst/builder.h"
#include "tessera/fst/fst.h"
#include "tessera/fst/stream.h"

namespace tessera::fst {
namespace {

// One round of `f`, which returns its number of units: thread CPU ns per unit (on a
// busy machine the wall clock also counts the time the thread waited for a core).
double cpu_ns_per_unit(const std::function<std::uint64_t()>& f) {
  auto cpu_ns = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
  };
  const double start = cpu_ns();
  const std::uint64_t units = f();
  return (cpu_ns() - start) / static_cast<double>(std::max<std::uint64_t>(units, 1));
}

// run_paired over rounds that count their units.
void run_paired(benchmark::State& state, const std::function<std::uint64_t()>& figure,
                const std::function<std::uint64_t()>& baseline) {
  trovia_bench::run_paired(state, [&] { return cpu_ns_per_unit(figure); }, [&] { return cpu_ns_per_unit(baseline); });
}

constexpr std::size_t kKeys = 1'000'000;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sorted and distinct; the transducer maps key i to i.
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

std::vector<std::string> random_keys(std::size_t n, std::uint32_t seed) {
  const auto& ks = keys();
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(ks[rng() % ks.size()]);
  return out;
}

// Real keys with their last byte changed and a byte appended: each lookup
// walks the whole real key but its last byte before it fails.
std::vector<std::string> missing_keys(const std::vector<std::string>& hits) {
  std::vector<std::string> out;
  for (std::string k : hits) {
    k.back() = static_cast<char>(k.back() ^ 0x5A);
    out.push_back(k + "\x01");
  }
  return out;
}

// Each returns the number of lookups made.
std::uint64_t fst_lookups(const std::vector<std::string>& probes, int rounds) {
  const Fst& f = fst();
  std::uint64_t sum = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const auto& p : probes) {
      auto v = f.get(bytes_of(p));
      sum += v && *v ? **v : 1;
    }
  }
  benchmark::DoNotOptimize(sum);
  return probes.size() * static_cast<std::uint64_t>(rounds);
}

std::uint64_t vector_lookups(const std::vector<std::string>& probes, int rounds) {
  const auto& ks = keys();
  std::uint64_t sum = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const auto& p : probes) {
      auto it = std::lower_bound(ks.begin(), ks.end(), p);
      sum += it != ks.end() && *it == p ? static_cast<std::uint64_t>(it - ks.begin()) : 1;
    }
  }
  benchmark::DoNotOptimize(sum);
  return probes.size() * static_cast<std::uint64_t>(rounds);
}

void key_counters(benchmark::State& state) {
  const auto& ks = keys();
  std::size_t raw = 0;
  for (const auto& k : ks) raw += k.size();
  state.counters["keys"] = static_cast<double>(ks.size());
  state.counters["bytes_per_key"] = static_cast<double>(raw) / static_cast<double>(ks.size());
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
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ks.size()));
  key_counters(state);
  state.counters["fst_bytes_per_key"] = static_cast<double>(size) / static_cast<double>(ks.size());
}
BENCHMARK(BM_FstBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PairedGetHitVsLowerBound(benchmark::State& state) {
  const auto probes = random_keys(4096, 1);
  (void)fst();
  run_paired(state, [&] { return fst_lookups(probes, 1); }, [&] { return vector_lookups(probes, 1); });
  key_counters(state);
}
BENCHMARK(BM_PairedGetHitVsLowerBound);

void BM_PairedGetCachedVsLowerBound(benchmark::State& state) {
  const auto probes = random_keys(16, 4);
  (void)fst();
  run_paired(state, [&] { return fst_lookups(probes, 64); }, [&] { return vector_lookups(probes, 64); });
}
BENCHMARK(BM_PairedGetCachedVsLowerBound);

void BM_PairedGetMissVsHit(benchmark::State& state) {
  const auto misses = missing_keys(random_keys(4096, 2));
  const auto hits = random_keys(4096, 1);
  (void)fst();
  run_paired(state, [&] { return fst_lookups(misses, 1); }, [&] { return fst_lookups(hits, 1); });
}
BENCHMARK(BM_PairedGetMissVsHit);

void BM_PairedGetMissVsLowerBound(benchmark::State& state) {
  const auto misses = missing_keys(random_keys(4096, 2));
  (void)fst();
  run_paired(state, [&] { return fst_lookups(misses, 1); }, [&] { return vector_lookups(misses, 1); });
}
BENCHMARK(BM_PairedGetMissVsLowerBound);

// Copies every key of `s` into `buf`; returns the number of keys.
std::uint64_t drain_copying(FstResult<FstStream> s, std::string& buf) {
  std::uint64_t n = 0, sum = 0;
  while (true) {
    auto item = s->next();
    if (!item || !*item) break;
    buf.assign(reinterpret_cast<const char*>((*item)->key.data()), (*item)->key.size());
    benchmark::DoNotOptimize(buf.data());
    sum += (*item)->output;
    ++n;
  }
  benchmark::DoNotOptimize(sum);
  return n;
}

// Copies the keys [first, last) of the sorted vector into `buf`.
std::uint64_t copy_keys(std::size_t first, std::size_t last, std::string& buf) {
  const auto& ks = keys();
  std::uint64_t sum = 0;
  for (std::size_t i = first; i < last; ++i) {
    buf.assign(ks[i]);
    benchmark::DoNotOptimize(buf.data());
    sum += i;
  }
  benchmark::DoNotOptimize(sum);
  return last - first;
}

void BM_PairedStreamAllVsCopy(benchmark::State& state) {
  const Fst& f = fst();
  std::string buf;
  run_paired(state, [&] { return drain_copying(f.stream(), buf); }, [&] { return copy_keys(0, keys().size(), buf); });
  key_counters(state);
}
BENCHMARK(BM_PairedStreamAllVsCopy)->Unit(benchmark::kMillisecond);

// Ranges of `range` keys, each streamed with a lower and an upper bound.
void BM_PairedStreamRangeVsCopy(benchmark::State& state) {
  const auto& ks = keys();
  const Fst& f = fst();
  const auto range = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(3);
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < std::max<std::size_t>(1, 25'600 / range); ++i) starts.push_back(rng() % (ks.size() - range));
  std::string buf;
  run_paired(
      state,
      [&] {
        std::uint64_t n = 0;
        for (std::size_t a : starts) n += drain_copying(f.range().ge(bytes_of(ks[a])).lt(bytes_of(ks[a + range])).into_stream(), buf);
        return n;
      },
      [&] {
        std::uint64_t n = 0;
        for (std::size_t a : starts) {
          const auto first = std::lower_bound(ks.begin(), ks.end(), ks[a]);
          const auto last = std::lower_bound(first, ks.end(), ks[a + range]);
          n += copy_keys(static_cast<std::size_t>(first - ks.begin()), static_cast<std::size_t>(last - ks.begin()), buf);
        }
        return n;
      });
}
BENCHMARK(BM_PairedStreamRangeVsCopy)->ArgName("range")->Arg(100)->Arg(10'000);

}  // namespace
}  // namespace tessera::fst
