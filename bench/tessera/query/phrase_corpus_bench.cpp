// Two-word phrase queries on real text: tessera_bench's text corpus and its
// phrase queries, indexed as tessera_bench indexes them (the body with
// positions, one indexing thread, one segment), without the rest of its run,
// so that the phrase search alone can be timed and profiled.
//
// The corpus is the folder named by TESSERA_BENCH_CORPUS, as made by
// bench/tessera_bench/make-corpus (text.jsonl and text_queries.jsonl), or else
// the small corpus committed in bench/tessera_bench/corpus.
//
// BM_PhraseCorpus/<band> runs the band's phrase queries one per iteration, in
// turn, each a top-20 search by score (band "all": every phrase query, the set
// whose median tessera_bench reports), and prints the nearest-rank p50 and p95
// of the single searches in microseconds, with the queries and their mean hits.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/bench_corpus.h"
#include "bench/support/bench_index.h"
#include "bench/support/percentile.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/index/index.h"
#include "tessera/indexer/index_writer.h"
#include "tessera/json/json.h"
#include "tessera/query/phrase_query.h"
#include "tessera/reader/index_reader.h"
#include "tests/support/temp_dir.h"

namespace tessera::query::phrase_corpus {
namespace {

const schema::Field kBody{0};

using trovia_bench::corpus_folder;
using trovia_bench::each_json_line;

struct PhraseCase {
  std::string band;
  std::vector<std::string> words;
};

struct CorpusIndex {
  tessera::testing::TempDir dir{"tessera-phrase-corpus-bench"};
  std::shared_ptr<const index::Index> index;
  std::optional<reader::IndexReader> reader;
  std::vector<PhraseCase> phrases;

  CorpusIndex() {
    const std::string folder = corpus_folder();
    schema::SchemaBuilder b;
    (void)b.append_text_field(
        "body",
        schema::TextOptions{schema::TextFieldIndexing{schema::IndexRecordOption::Position, true, "default"}, false});
    auto created = index::create_index_in_dir(dir.path(), std::move(b).finish());
    if (!created) std::abort();
    index = std::make_shared<const index::Index>(std::move(*created));
    {
      auto writer = indexer::index_writer_for_budget(*index, 1, 1'000'000'000);
      if (!writer) std::abort();
      each_json_line(folder + "/text.jsonl", [&](const json::Value& record) {
        const json::Value* content = record.find("content");
        if (content == nullptr || !content->is_string()) return;
        schema::Document doc;
        doc.add_text(kBody, content->str());
        if (!writer->add_document(std::move(doc))) std::abort();
      });
      if (!writer->commit()) std::abort();
    }
    auto opened = trovia_bench::open_manual_reader(index);
    if (!opened) std::abort();
    reader.emplace(std::move(*opened));
    // Each term of tessera_bench's queries is one word of ASCII letters, which
    // the default tokenizer keeps as it is.
    each_json_line(folder + "/text_queries.jsonl", [&](const json::Value& record) {
      const json::Value* klass = record.find("class");
      const json::Value* band = record.find("band");
      const json::Value* terms = record.find("terms");
      if (klass == nullptr || !klass->is_string() || klass->str() != "phrase" || band == nullptr ||
          !band->is_string() || terms == nullptr || !terms->is_array()) {
        return;
      }
      PhraseCase c{band->str(), {}};
      for (const json::Value& t : terms->items()) c.words.push_back(t.str());
      phrases.push_back(std::move(c));
    });
  }
};

CorpusIndex& corpus_index() {
  static CorpusIndex index;
  return index;
}

void BM_PhraseCorpus(benchmark::State& state, const std::string& band) {
  CorpusIndex& corpus = corpus_index();
  std::vector<std::unique_ptr<PhraseQuery>> queries;
  for (const PhraseCase& c : corpus.phrases) {
    if (band != "all" && c.band != band) continue;
    std::vector<std::pair<std::size_t, schema::Term>> terms;
    for (std::size_t i = 0; i < c.words.size(); ++i) terms.emplace_back(i, schema::term_from_field_text(kBody, c.words[i]));
    queries.push_back(std::make_unique<PhraseQuery>(std::move(terms)));
  }
  if (queries.empty()) {
    state.SkipWithError("the corpus has no phrase query of this band");
    return;
  }
  auto lease = corpus.reader->searcher();
  const auto collector = collector::TopScoreCollector::with_limit(20);
  std::vector<double> us;
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = lease->search(*queries[i++ % queries.size()], collector);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!result) std::abort();
    hits += result->size();
    benchmark::DoNotOptimize(result->data());
  }
  state.counters["queries"] = static_cast<double>(queries.size());
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(std::max<std::size_t>(i, 1));
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = trovia_bench::nearest_rank(us, 50);
  state.counters["p95_us"] = trovia_bench::nearest_rank(us, 95);
}
BENCHMARK_CAPTURE(BM_PhraseCorpus, all, std::string("all"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PhraseCorpus, high, std::string("high"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PhraseCorpus, mid, std::string("mid"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PhraseCorpus, low, std::string("low"))->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessera::query::phrase_corpus
