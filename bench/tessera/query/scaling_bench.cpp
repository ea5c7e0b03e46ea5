// How a single-word query's cost grows with the corpus: tessera_bench's text
// corpus indexed once as it is and once repeated 16 times (copy after copy,
// each later copy's paths marked "#copy" and its number, as tessera_bench
// --repeat 16 indexes it), with tessera_bench's schema (name and body with
// positions, path stored) and one indexing thread.
//
// BM_SingleWordScaling runs, in every iteration, the next single-word query of
// text_queries.jsonl on the 16-fold index and then on the plain one, each a
// top-20 search by score followed by reading the hits' stored paths (what
// tessera_bench times), and prints the medians of the two and their ratio
// (figure_ns: 16 times, baseline_ns: once, ratio).
//
// The corpus is that of bench/support/bench_corpus.h: the small committed one
// by default; TESSERA_BENCH_CORPUS names the one that make-corpus makes from
// /usr/share/doc, whose 16-fold index takes about a minute and 1.3 GB.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/bench_corpus.h"
#include "bench/support/bench_index.h"
#include "bench/support/paired.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/index/index.h"
#include "tessera/indexer/index_writer.h"
#include "tessera/json/json.h"
#include "tessera/query/term_query.h"
#include "tessera/reader/index_reader.h"
#include "tests/support/temp_dir.h"

namespace tessera::query::scaling {
namespace {

const schema::Field kName{0};
const schema::Field kBody{1};
const schema::Field kPath{2};
constexpr std::uint32_t kRepeat = 16;

struct CorpusDoc {
  std::string path;
  std::string name;
  std::string content;
};

// The corpus indexed `repeat` times over, and a reader on it.
struct ScaledIndex {
  testing::TempDir dir{"tessera-scaling-bench"};
  std::optional<reader::IndexReader> reader;

  ScaledIndex(const std::vector<CorpusDoc>& docs, std::uint32_t repeat) {
    auto schema = trovia_bench::tessera_bench_schema();
    if (!schema) std::abort();
    auto created = index::create_index_in_dir(dir.path(), std::move(*schema));
    if (!created) std::abort();
    auto index = std::make_shared<const index::Index>(std::move(*created));
    {
      auto writer = indexer::index_writer_for_budget(*index, 1, 1'000'000'000);
      if (!writer) std::abort();
      for (std::uint32_t copy = 0; copy < repeat; ++copy) {
        for (const CorpusDoc& d : docs) {
          schema::Document doc;
          doc.add_text(kName, d.name);
          doc.add_text(kBody, d.content);
          doc.add_text(kPath, copy == 0 ? d.path : fmt::format("{}#copy{}", d.path, copy));
          if (!writer->add_document(std::move(doc))) std::abort();
        }
      }
      if (!writer->commit()) std::abort();
    }
    auto opened = trovia_bench::open_manual_reader(std::move(index));
    if (!opened) std::abort();
    reader.emplace(std::move(*opened));
  }
};

struct Scaling {
  std::vector<std::string> words;
  std::optional<ScaledIndex> once;
  std::optional<ScaledIndex> repeated;

  Scaling() {
    const std::string folder = trovia_bench::corpus_folder();
    std::vector<CorpusDoc> docs;
    trovia_bench::each_json_line(folder + "/text.jsonl", [&](const json::Value& record) {
      const json::Value* path = record.find("path");
      const json::Value* name = record.find("name");
      const json::Value* content = record.find("content");
      if (path == nullptr || !path->is_string() || name == nullptr || !name->is_string() || content == nullptr ||
          !content->is_string()) {
        return;
      }
      docs.push_back(CorpusDoc{path->str(), name->str(), content->str()});
    });
    // Each term of tessera_bench's queries is one word of ASCII letters, which
    // the default tokenizer keeps as it is.
    trovia_bench::each_json_line(folder + "/text_queries.jsonl", [&](const json::Value& record) {
      const json::Value* klass = record.find("class");
      const json::Value* terms = record.find("terms");
      if (klass == nullptr || !klass->is_string() || klass->str() != "single" || terms == nullptr ||
          !terms->is_array() || terms->items().size() != 1 || !terms->items().front().is_string()) {
        return;
      }
      words.push_back(terms->items().front().str());
    });
    once.emplace(docs, 1);
    repeated.emplace(docs, kRepeat);
  }
};

Scaling& scaling() {
  static Scaling s;
  return s;
}

// One query run on `index`: top 20 and their stored paths; its time in ns.
double run_query(const ScaledIndex& index, const TermQuery& query) {
  static const auto collector = collector::TopScoreCollector::with_limit(20);
  auto lease = index.reader->searcher();
  const auto start = std::chrono::steady_clock::now();
  auto hits = lease->search(query, collector);
  if (!hits) std::abort();
  std::size_t path_bytes = 0;
  for (const auto& hit : *hits) {
    auto doc = lease->doc(hit.address);
    if (!doc) std::abort();
    const schema::Value* path = doc->get_first(kPath);
    if (path == nullptr || path->as_str() == nullptr) std::abort();
    path_bytes += path->as_str()->size();
  }
  benchmark::DoNotOptimize(path_bytes);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_SingleWordScaling(benchmark::State& state) {
  Scaling& s = scaling();
  if (s.words.empty()) {
    state.SkipWithError("the corpus has no single-word query");
    return;
  }
  std::vector<TermQuery> queries;
  for (const std::string& word : s.words) {
    queries.emplace_back(schema::term_from_field_text(kBody, word), schema::IndexRecordOption::Freq);
  }
  // Each query once on both, untimed: the blocks the queries read are warm.
  for (const TermQuery& q : queries) {
    (void)run_query(*s.repeated, q);
    (void)run_query(*s.once, q);
  }
  std::size_t i = 0;
  std::size_t j = 0;
  trovia_bench::run_paired(
      state, [&] { return run_query(*s.repeated, queries[i++ % queries.size()]); },
      [&] { return run_query(*s.once, queries[j++ % queries.size()]); });
  state.counters["queries"] = static_cast<double>(queries.size());
}
BENCHMARK(BM_SingleWordScaling)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessera::query::scaling
