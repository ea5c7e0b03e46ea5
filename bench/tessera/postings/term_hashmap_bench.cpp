// Tokens per second into a segment's term table: Zipf-distributed tokens of
// 10 000 and 1 000 000 distinct terms, with term keys of 8 and 64 bytes (or,
// as key length 0, of 8 to 19 bytes like words),
// recorded with term frequencies (200 tokens a document), and the same through
// the token loop of index_token_stream with positions. Also reports the
// arena bytes per distinct term, the context's memory usage (what the
// segment writer counts against its budget) and the process's peak RSS.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tessera/postings/postings_writer.h"

namespace tessera::postings {
namespace {

constexpr std::size_t kTokens = 4'000'000;
constexpr std::size_t kTokensPerDoc = 200;

struct Workload {
  std::vector<std::vector<std::uint8_t>> terms;  // whole term keys
  std::vector<std::uint32_t> tokens;             // term index of every token
};

const Workload& workload(std::size_t vocabulary, std::size_t key_len) {
  static std::map<std::pair<std::size_t, std::size_t>, Workload> cache;
  auto [it, fresh] = cache.try_emplace({vocabulary, key_len});
  Workload& w = it->second;
  if (!fresh) return w;
  std::mt19937_64 rng(vocabulary * 31 + key_len);
  w.terms.resize(vocabulary);
  for (std::size_t i = 0; i < vocabulary; ++i) {
    std::vector<std::uint8_t>& t = w.terms[i];
    t = {0, 0, 0, 1, 's'};
    // Three bytes of the index make the key distinct; random letters fill it up.
    for (int shift = 16; shift >= 0; shift -= 8) t.push_back(static_cast<std::uint8_t>(i >> shift));
    // Key length 0: words of varied length, keys of 8 to 19 bytes.
    const std::size_t len = key_len != 0 ? key_len : 8 + rng() % 12;
    while (t.size() < len) t.push_back(static_cast<std::uint8_t>('a' + rng() % 26));
  }
  std::vector<double> cumulative(vocabulary);
  double sum = 0;
  for (std::size_t i = 0; i < vocabulary; ++i) cumulative[i] = (sum += 1.0 / static_cast<double>(i + 1));
  std::uniform_real_distribution<double> uniform(0.0, sum);
  w.tokens.resize(kTokens);
  for (auto& tok : w.tokens)
    tok = static_cast<std::uint32_t>(std::min<std::size_t>(
        std::lower_bound(cumulative.begin(), cumulative.end(), uniform(rng)) - cumulative.begin(), vocabulary - 1));
  return w;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void BM_RecordTokens(benchmark::State& state) {
  const auto vocabulary = static_cast<std::size_t>(state.range(0));
  const auto key_len = static_cast<std::size_t>(state.range(1));
  const Workload& w = workload(vocabulary, key_len);
  std::size_t distinct = 0, key_bytes = 0, postings_bytes = 0, mem_usage = 0;
  for (auto _ : state) {
    // The table size a 100 MB per-thread budget gives the segment writer.
    IndexingContext ctx(std::size_t{1} << 19);
    auto writer = make_postings_writer({schema::PostingsWriterKind::Plain, schema::RecorderKind::TermFrequency});
    for (std::size_t i = 0; i < w.tokens.size(); ++i) {
      auto id = writer->record_term(static_cast<std::uint32_t>(i / kTokensPerDoc), 0, w.terms[w.tokens[i]], ctx);
      benchmark::DoNotOptimize(id);
    }
    distinct = ctx.term_index.len();
    key_bytes = ctx.term_index.key_arena().allocated_bytes();
    postings_bytes = ctx.arena.allocated_bytes();
    mem_usage = ctx.mem_usage();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w.tokens.size()));
  state.counters["distinct_terms"] = static_cast<double>(distinct);
  state.counters["key_arena_B_per_term"] = static_cast<double>(key_bytes) / static_cast<double>(distinct);
  state.counters["postings_arena_B_per_term"] = static_cast<double>(postings_bytes) / static_cast<double>(distinct);
  state.counters["mem_usage_MiB"] = static_cast<double>(mem_usage) / (1024.0 * 1024.0);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_RecordTokens)
    ->ArgNames({"vocabulary", "key_len"})
    ->Args({10'000, 8})
    ->Args({10'000, 64})
    ->Args({1'000'000, 8})
    ->Args({1'000'000, 64})
    ->Unit(benchmark::kMillisecond);

// The same tokens as documents of 200 through index_token_stream with
// positions: the writer's batched token loop, which prefetches each token's
// bucket, key record and list end ahead of its lookup.
class WordStream final : public tokenizer::TokenStream {
 public:
  WordStream(const Workload& w, std::size_t begin, std::size_t end) : w_(w), next_(begin), end_(end) {
    token_.position = 0;
  }
  bool advance() override {
    if (next_ == end_) return false;
    const std::vector<std::uint8_t>& term = w_.terms[w_.tokens[next_]];
    token_.text.assign(term.begin() + 5, term.end());  // the text after the term's 5-byte header
    token_.position = position_++;
    ++next_;
    return true;
  }
  const tokenizer::Token& token() const override { return token_; }
  tokenizer::Token& token_mut() override { return token_; }

 private:
  const Workload& w_;
  std::size_t next_;
  std::size_t end_;
  std::uint64_t position_ = 0;
  tokenizer::Token token_;
};

void BM_IndexTokenStream(benchmark::State& state) {
  const auto vocabulary = static_cast<std::size_t>(state.range(0));
  const Workload& w = workload(vocabulary, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    IndexingContext ctx(std::size_t{1} << 19);
    auto writer = make_postings_writer(
        {schema::PostingsWriterKind::Plain, schema::RecorderKind::TermFrequencyAndPosition});
    schema::Term term = schema::Term::with_header(schema::Field(0), schema::TermType::Str);
    for (std::size_t begin = 0; begin < w.tokens.size(); begin += kTokensPerDoc) {
      WordStream stream(w, begin, std::min(begin + kTokensPerDoc, w.tokens.size()));
      IndexingPosition position;
      auto r = writer->index_token_stream(static_cast<std::uint32_t>(begin / kTokensPerDoc), stream, term, ctx,
                                          position);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w.tokens.size()));
}
BENCHMARK(BM_IndexTokenStream)
    ->ArgNames({"vocabulary", "key_len"})
    ->Args({1'000'000, 12})
    ->Args({100'000, 0})
    ->Args({1'000'000, 0})
    ->Unit(benchmark::kMillisecond);

// Replay of the same tokens into a sink that only counts: the cost of
// reading every list back and decoding it at segment-write time.
class CountingSink final : public PostingsSink {
 public:
  IoResult<void> new_term(std::span<const std::uint8_t>, std::uint32_t) override { return {}; }
  void write_doc(std::uint32_t doc, std::uint32_t tf, std::span<const std::uint32_t>) override { sum += doc + tf; }
  IoResult<void> close_term() override { return {}; }
  std::uint64_t sum = 0;
};

void BM_SortAndReplay(benchmark::State& state) {
  const Workload& w = workload(static_cast<std::size_t>(state.range(0)), 8);
  IndexingContext ctx(std::size_t{1} << 19);
  auto writer = make_postings_writer({schema::PostingsWriterKind::Plain, schema::RecorderKind::TermFrequency});
  for (std::size_t i = 0; i < w.tokens.size(); ++i)
    (void)writer->record_term(static_cast<std::uint32_t>(i / kTokensPerDoc), 0, w.terms[w.tokens[i]], ctx);
  for (auto _ : state) {
    CountingSink sink;
    const auto sorted = sorted_term_entries(ctx.term_index);
    (void)writer->serialize_into(sorted, nullptr, ctx, sink);
    benchmark::DoNotOptimize(sink.sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w.tokens.size()));
}
BENCHMARK(BM_SortAndReplay)->ArgName("vocabulary")->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessera::postings
