// Search benchmarks on an index of 1 000 000 documents in four segments:
// - a term query's top 20 by document frequency (10, 1 000, 100 000);
// - an OR of two, three and four terms, top 20, through block-max WAND and
//   through the exhaustive union (the same query under a boost of 1, whose weight walks
//   the union without pruning);
// - an AND of a rare and a common term.
// Each prints its latency per search and the hits it found. The paired OR
// benchmark times the pruned search and the exhaustive one in turn.
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/paired.h"
#include "bench/tessera/indexer/bench_docs.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/index/index_meta.h"
#include "tessera/index/save_metas.h"
#include "tessera/query/boolean_query.h"
#include "tessera/query/boost_query.h"
#include "tessera/query/term_query.h"
#include "tessera/reader/index_reader.h"
#include "tests/support/temp_dir.h"

namespace tessera::query {
namespace {

constexpr std::uint32_t kNumDocs = 1'000'000;
constexpr std::uint32_t kSegments = 4;
const schema::Field kBody{0};

schema::Schema bench_schema() {
  schema::SchemaBuilder b;
  (void)b.append_text_field(
      "body", schema::TextOptions{schema::TextFieldIndexing{schema::IndexRecordOption::Freq, true, "default"}, false});
  return std::move(b).finish();
}

// Document d holds "df10" when d % 100000 == 7, "df1000" when d % 1000 == 3 and
// "df100000" when d % 10 == 3; "ora" to "ord" in about 1/4, 1/8, 1/16 and 1/32
// of the documents, mostly once, twice in one of ten of those, more times ever
// more rarely (as word counts in text are); and 3 to 60 filler words.
schema::Document bench_document(std::uint32_t d, std::mt19937& rng) {
  const auto& words = indexer::bench::vocabulary();
  std::string text;
  const auto add = [&](const std::string& w) {
    if (!text.empty()) text += ' ';
    text += w;
  };
  if (d % 100000 == 7) add("df10");
  if (d % 1000 == 3) add("df1000");
  if (d % 10 == 3) add("df100000");
  const char* or_terms[] = {"ora", "orb", "orc", "ord"};
  for (int i = 0; i < 4; ++i) {
    if (rng() % (4u << i) == 0) {
      int tf = 1;
      while (tf < 12 && rng() % 10 == 0) ++tf;
      for (int k = 0; k < tf; ++k) add(or_terms[i]);
    }
  }
  const int filler = 3 + static_cast<int>(rng() % 58);
  for (int k = 0; k < filler; ++k) add(words[rng() % 1000]);
  schema::Document doc;
  doc.add_text(kBody, text);
  return doc;
}

struct BenchSearcher {
  testing::TempDir dir{"tessera-query-bench"};
  std::shared_ptr<const index::Index> index;
  std::optional<reader::IndexReader> reader;

  BenchSearcher() {
    auto created = index::create_index_in_dir(dir.path(), bench_schema());
    if (!created) std::abort();
    index = std::make_shared<const index::Index>(std::move(*created));
    std::vector<index::SegmentMeta> segments;
    std::mt19937 rng(42);
    const std::uint32_t per_segment = kNumDocs / kSegments;
    for (std::uint32_t s = 0; s < kSegments; ++s) {
      std::vector<schema::Document> docs;
      docs.reserve(per_segment);
      for (std::uint32_t i = 0; i < per_segment; ++i) docs.push_back(bench_document(s * per_segment + i, rng));
      segments.push_back(indexer::bench::write_bench_segment(*index, docs, 400'000'000).first.meta());
    }
    reader.emplace(indexer::bench::commit_and_open_reader(index, std::move(segments)));
  }
};

BenchSearcher& bench_searcher() {
  static BenchSearcher searcher;
  return searcher;
}

BoxedQuery term(const std::string& word) {
  return std::make_unique<TermQuery>(schema::term_from_field_text(kBody, word), schema::IndexRecordOption::Freq);
}

BoxedQuery boolean_of(Occur occur, const std::vector<std::string>& words) {
  std::vector<BooleanClause> clauses;
  for (const auto& w : words) clauses.emplace_back(occur, term(w));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

void run_top20(benchmark::State& state, const Query& query) {
  auto lease = bench_searcher().reader->searcher();
  const auto collector = collector::TopScoreCollector::with_limit(20);
  std::size_t hits = 0;
  for (auto _ : state) {
    auto result = lease->search(query, collector);
    if (!result) std::abort();
    hits = result->size();
    benchmark::DoNotOptimize(result->data());
  }
  auto count = query.count(*lease);
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["matches"] = static_cast<double>(count ? *count : 0);
}

void BM_TermTop20(benchmark::State& state) {
  const std::string word = "df" + std::to_string(state.range(0));
  run_top20(state, *term(word));
}
BENCHMARK(BM_TermTop20)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The OR queries by argument: 0 = two terms of near frequencies (1/4, 1/8),
// 1 = a common and a rarer term (1/4, 1/32), 2 = all four terms, 3 = a common
// and a rare term (1/4, 1/1000), 4 = three terms (1/4, 1/8, 1/16), 5 = three
// common terms and a rare one (1/4, 1/8, 1/16, 1/1000), 6 = two common terms
// and a rare one (1/4, 1/8, 1/1000).
std::vector<std::string> or_terms(std::int64_t which) {
  switch (which) {
    case 0:
      return {"ora", "orb"};
    case 1:
      return {"ora", "ord"};
    case 3:
      return {"ora", "df1000"};
    case 4:
      return {"ora", "orb", "orc"};
    case 5:
      return {"ora", "orb", "orc", "df1000"};
    case 6:
      return {"ora", "orb", "df1000"};
    default:
      return {"ora", "orb", "orc", "ord"};
  }
}

void BM_OrTop20Wand(benchmark::State& state) { run_top20(state, *boolean_of(Occur::Should, or_terms(state.range(0)))); }
BENCHMARK(BM_OrTop20Wand)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_OrTop20Exhaustive(benchmark::State& state) {
  const Boost unpruned(boolean_of(Occur::Should, or_terms(state.range(0))), 1.0f);
  run_top20(state, unpruned);
}
BENCHMARK(BM_OrTop20Exhaustive)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// The OR queries' top 20 through block-max WAND against the exhaustive union,
// interleaved: the figure is
// the search's latency, the baseline the exhaustive walk's, in ns.
void BM_PairedOrTop20PrunedVsExhaustive(benchmark::State& state) {
  auto lease = bench_searcher().reader->searcher();
  const auto collector = collector::TopScoreCollector::with_limit(20);
  const BoxedQuery pruned = boolean_of(Occur::Should, or_terms(state.range(0)));
  const Boost unpruned(boolean_of(Occur::Should, or_terms(state.range(0))), 1.0f);
  const auto time_search = [&](const Query& query) {
    const auto start = std::chrono::steady_clock::now();
    auto result = lease->search(query, collector);
    if (!result || result->size() != 20) std::abort();
    benchmark::DoNotOptimize(result->data());
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  };
  trovia_bench::run_paired(state, [&] { return time_search(*pruned); }, [&] { return time_search(unpruned); });
}
BENCHMARK(BM_PairedOrTop20PrunedVsExhaustive)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_AndRareCommonTop20(benchmark::State& state) {
  run_top20(state, *boolean_of(Occur::Must, {"df1000", "df100000"}));
}
BENCHMARK(BM_AndRareCommonTop20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessera::query
