// Fuzzy and phrase query benchmarks.
// - Fuzzy: an index of 1 000 000 documents of one "name" term each, the terms
//   being the real path words of this machine (the lower-cased names of the
//   files and folders under /, then their two- and three-step paths, until 1 M
//   distinct terms or the paths run out); the top 20 of a fuzzy query at
//   distance 1 and 2, whole-term and prefix, on words taken from the set with
//   one character changed. Each prints its latency (automaton built per search),
//   the distinct terms of the dictionary and the documents matched.
// - Phrase: 200 000 documents of 10 to 40 words; a two-word phrase whose words
//   stand in 10, 1 000 or 100 000 documents, next to each other in half of them.
//   Each prints its latency for the top 20 and the documents matched.
// - Automaton construction alone, by distance and text length.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/tessera/indexer/bench_docs.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/index/index_meta.h"
#include "tessera/index/save_metas.h"
#include "tessera/levenshtein/levenshtein.h"
#include "tessera/query/fuzzy_term_query.h"
#include "tessera/query/phrase_query.h"
#include "tessera/reader/index_reader.h"
#include "tests/support/temp_dir.h"

namespace tessera::query {
namespace {

constexpr std::size_t kPathTerms = 1'000'000;
constexpr std::uint32_t kPhraseDocs = 200'000;
const schema::Field kField{0};

// Distinct path words: names first, then two- and three-step paths.
std::vector<std::string> real_path_words() {
  std::set<std::string> names, pairs, triples;
  std::error_code ec;
  const auto options = std::filesystem::directory_options::skip_permission_denied;
  for (auto it = std::filesystem::recursive_directory_iterator("/", options, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    const std::string top = path.begin() != path.end() ? std::next(path.begin())->string() : "";
    if (it.depth() == 0 && (top == "proc" || top == "sys" || top == "dev" || top == "run" || top == "tmp" ||
                            top == "work")) {
      it.disable_recursion_pending();
      continue;
    }
    std::vector<std::string> steps;
    for (const auto& step : path.relative_path()) {
      std::string s = step.string();
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      steps.push_back(std::move(s));
    }
    if (steps.empty()) continue;
    const std::size_t n = steps.size();
    names.insert(steps[n - 1]);
    if (n >= 2) pairs.insert(steps[n - 2] + "/" + steps[n - 1]);
    if (n >= 3) triples.insert(steps[n - 3] + "/" + steps[n - 2] + "/" + steps[n - 1]);
  }
  std::vector<std::string> words(names.begin(), names.end());
  std::set<std::string> seen(names.begin(), names.end());
  for (const auto* more : {&pairs, &triples}) {
    for (const std::string& w : *more) {
      if (words.size() >= kPathTerms) break;
      if (seen.insert(w).second) words.push_back(w);
    }
  }
  return words;
}

schema::Schema one_field_schema(schema::IndexRecordOption record, const char* tokenizer) {
  schema::SchemaBuilder b;
  (void)b.append_text_field("f", schema::TextOptions{schema::TextFieldIndexing{record, true, tokenizer}, false});
  return std::move(b).finish();
}

struct BenchIndex {
  testing::TempDir dir{"tessera-fuzzy-phrase-bench"};
  std::shared_ptr<const index::Index> index;
  std::optional<reader::IndexReader> reader;

  BenchIndex(schema::Schema schema, const std::vector<schema::Document>& docs) {
    auto created = index::create_index_in_dir(dir.path(), std::move(schema));
    if (!created) std::abort();
    index = std::make_shared<const index::Index>(std::move(*created));
    reader.emplace(indexer::bench::commit_and_open_reader(
        index, {indexer::bench::write_bench_segment(*index, docs, 400'000'000).first.meta()}));
  }
};

struct PathIndex {
  std::vector<std::string> words = real_path_words();
  std::unique_ptr<BenchIndex> index;

  PathIndex() {
    std::vector<schema::Document> docs(kPathTerms);
    for (std::size_t d = 0; d < docs.size(); ++d) docs[d].add_text(kField, words[d % words.size()]);
    index = std::make_unique<BenchIndex>(one_field_schema(schema::IndexRecordOption::Basic, "raw"), docs);
  }

  // Eight words of the set of at least six letters, each with one letter changed.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    std::mt19937 rng(3);
    while (out.size() < 8) {
      std::string w = words[rng() % words.size()];
      if (w.size() < 6 || w.size() > 20 || w.find('/') != std::string::npos) continue;
      w[rng() % w.size()] = static_cast<char>('a' + rng() % 26);
      out.push_back(std::move(w));
    }
    return out;
  }
};

PathIndex& path_index() {
  static PathIndex index;
  return index;
}

void run_top20(benchmark::State& state, const BenchIndex& index, const std::vector<BoxedQuery>& queries) {
  auto lease = index.reader->searcher();
  const auto collector = collector::TopScoreCollector::with_limit(20);
  std::size_t i = 0;
  for (auto _ : state) {
    auto result = lease->search(*queries[i++ % queries.size()], collector);
    if (!result) std::abort();
    benchmark::DoNotOptimize(result->data());
  }
  std::uint64_t matches = 0;
  for (const auto& q : queries) {
    auto count = q->count(*lease);
    matches += count ? *count : 0;
  }
  state.counters["matches_per_query"] = static_cast<double>(matches) / static_cast<double>(queries.size());
}

// Arguments: distance, prefix.
void BM_FuzzyTop20(benchmark::State& state) {
  PathIndex& paths = path_index();
  std::vector<BoxedQuery> queries;
  for (const std::string& text : paths.queries()) {
    queries.push_back(std::make_unique<FuzzyTermQuery>(schema::term_from_field_text(kField, text),
                                                       static_cast<std::uint8_t>(state.range(0)), false,
                                                       state.range(1) != 0));
  }
  run_top20(state, *paths.index, queries);
  state.counters["terms"] = static_cast<double>(paths.words.size());
}
BENCHMARK(BM_FuzzyTop20)->ArgsProduct({{1, 2}, {0, 1}})->ArgNames({"distance", "prefix"})->Unit(benchmark::kMillisecond);

// The phrase words of frequency f stand in every (kPhraseDocs / f)-th document,
// next to each other in every other one of those, two words apart otherwise.
struct PhraseIndex {
  std::unique_ptr<BenchIndex> index;

  PhraseIndex() {
    const auto& vocabulary = indexer::bench::vocabulary();
    std::mt19937 rng(11);
    std::vector<schema::Document> docs(kPhraseDocs);
    for (std::uint32_t d = 0; d < kPhraseDocs; ++d) {
      std::vector<std::string> words;
      const int n = 10 + static_cast<int>(rng() % 31);
      for (int k = 0; k < n; ++k) words.push_back(vocabulary[rng() % 1000]);
      // Residues chosen so that no document holds two of the phrases.
      for (const auto& [f, residue] : {std::pair{10u, 1u}, std::pair{1000u, 3u}, std::pair{100000u, 0u}}) {
        const std::uint32_t every = kPhraseDocs / f;
        if (d % every != residue) continue;
        const std::size_t at = rng() % (words.size() - 3);
        const bool together = (d / every) % 2 == 0;
        words[at] = "pa" + std::to_string(f);
        words[together ? at + 1 : at + 3] = "pb" + std::to_string(f);
      }
      std::string text;
      for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
      docs[d].add_text(kField, text);
    }
    index = std::make_unique<BenchIndex>(one_field_schema(schema::IndexRecordOption::Position, "default"), docs);
  }
};

void BM_PhraseTop20(benchmark::State& state) {
  static PhraseIndex phrases;
  const std::string f = std::to_string(state.range(0));
  std::vector<BoxedQuery> queries;
  queries.push_back(std::make_unique<PhraseQuery>(std::vector<std::pair<std::size_t, schema::Term>>{
      {0, schema::term_from_field_text(kField, "pa" + f)}, {1, schema::term_from_field_text(kField, "pb" + f)}}));
  run_top20(state, *phrases.index, queries);
}
BENCHMARK(BM_PhraseTop20)->Arg(10)->Arg(1000)->Arg(100000)->ArgName("docs_with_both")->Unit(benchmark::kMicrosecond);

// Arguments: distance, text length in characters.
void BM_LevenshteinAutomaton(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(1)), 'a');
  std::string varied = text;
  for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<char>('a' + (i * 7) % 26);
  const levenshtein::LevenshteinBuilder* builder = levenshtein_builder(static_cast<std::uint8_t>(state.range(0)), true);
  std::uint32_t states = 0;
  for (auto _ : state) {
    auto dfa = builder->build_prefix_dfa(varied);
    states = dfa->num_states();
    benchmark::DoNotOptimize(dfa.get());
  }
  state.counters["states"] = states;
}
BENCHMARK(BM_LevenshteinAutomaton)
    ->ArgsProduct({{1, 2}, {8, 32, 256}})
    ->ArgNames({"distance", "chars"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessera::query
