// Term information lookups by ordinal and term lookups by key over a dictionary
// of one million terms.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tessera/common/write.h"
#include "tessera/termdict/term_dictionary.h"
#include "tessera/termdict/term_info_store.h"

namespace tessera::termdict {
namespace {

// Generates a fixed, seeded list of term records and measures two structures built from it: the
// record store, for lookup speed and encoded size, and the full dictionary, for lookup by key. The
// lookup benchmarks build their structure once in a static, ahead of the timed loop, because the
// library may call a benchmark function several times. Their probes are drawn beforehand too, so
// the loop holds little besides the lookup.
constexpr std::size_t kTerms = 1'000'000;

std::vector<TermInfo> infos() {
  std::mt19937_64 rng(1);
  std::vector<TermInfo> out;
  out.reserve(kTerms);
  std::uint64_t p = 0, q = 0;
  for (std::size_t i = 0; i < kTerms; ++i) {
    // Mostly rare terms, a few frequent ones, as in real text.
    const std::uint32_t df = rng() % 50 == 0 ? static_cast<std::uint32_t>(rng() % 100000) : static_cast<std::uint32_t>(1 + rng() % 8);
    // Both ranges grow with df and start where the previous term's end: a first term with df 3
    // gets {0, 10} and {0, 9}, and the next starts at 10 and 9.
    const std::uint64_t pl = 4 + df * 2, ql = df * 3;
    out.push_back(TermInfo{df, {p, p + pl}, {q, q + ql}});
    p += pl;
    q += ql;
  }
  return out;
}

const TermInfoStore& store() {
  static const TermInfoStore s = [] {
    TermInfoStoreWriter w;
    for (const auto& t : infos()) (void)w.write_term_info(t);
    return *TermInfoStore::open(common::OwnedBytes(w.serialize_to_vec()));
  }();
  return s;
}

void BM_TermInfoStoreGet(benchmark::State& state) {
  const TermInfoStore& s = store();
  std::mt19937_64 rng(2);
  std::vector<TermOrdinal> ords(4096);
  for (auto& o : ords) o = rng() % kTerms;
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index because 4096 is a power of two: 4095 is followed by 0.
    auto t = s.get(ords[i++ & 4095]);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_TermInfoStoreGet);

void BM_TermInfoStoreBytesPerTerm(benchmark::State& state) {
  std::size_t size = 0;
  const auto all = infos();
  for (auto _ : state) {
    TermInfoStoreWriter w;
    for (const auto& t : all) (void)w.write_term_info(t);
    // The size is the same in every iteration, as the input is, so keeping the last one is enough.
    size = w.serialize_to_vec().size();
  }
  state.counters["bytes_per_term"] = static_cast<double>(size) / kTerms;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTerms));
}
// Each iteration encodes a million records, so the count is fixed at three.
BENCHMARK(BM_TermInfoStoreBytesPerTerm)->Unit(benchmark::kMillisecond)->Iterations(3);

// Key lookup then the record, as a term query does.
void BM_TermDictionaryGet(benchmark::State& state) {
  static const TermDictionary dict = [] {
    common::VecWriter out;
    auto b = TermDictionaryBuilder::create(out);
    const auto all = infos();
    for (std::size_t i = 0; i < kTerms; ++i) {
      // The offset gives every number eight digits, so the keys are produced in byte order.
      // Without it "term10" would follow "term9" but sort before it.
      const std::string key = "term" + std::to_string(10'000'000 + i);
      (void)b->insert_key({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
      (void)b->insert_value(all[i]);
    }
    (void)b->finish();
    return *TermDictionary::open(directory::FileSlice(out.take()));
  }();
  std::mt19937_64 rng(3);
  std::vector<std::string> probes;
  // Same offset and range as the inserted keys, so every probe names a term that was inserted.
  for (int i = 0; i < 4096; ++i) probes.push_back("term" + std::to_string(10'000'000 + rng() % kTerms));
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& k = probes[i++ & 4095];
    auto t = dict.get({reinterpret_cast<const std::uint8_t*>(k.data()), k.size()});
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_TermDictionaryGet);

}  // namespace
}  // namespace tessera::termdict
