// Names AND queries beside Xapian, on tessera_bench's names corpus (the folder
// of bench/support/bench_corpus.h: names.jsonl and names_queries.jsonl, the
// small committed corpus unless TESSERA_BENCH_CORPUS names one that make-corpus
// made from /usr), both engines in one run on one core.
//
// Both indexes hold what tessera_bench's does: the name and the path's text
// (tessera_bench's body of a names corpus), each with positions, and the path
// stored. Tokenisation: Xapian's TermGenerator cuts words its own way (it keeps
// apostrophes and trailing '+' or '#' inside words, cuts CJK text into n-grams,
// drops words past 64 bytes), so it is not used; each text goes through the
// engine's "default" analyser instead and its tokens are given to Xapian as
// postings at the same positions (name terms prefixed "N", path terms "B"), so
// that both indexes hold the same terms with the same frequencies. No stemming
// on either side. Scoring: Xapian's BM25 with the engine's constants (k1 = 1.2,
// b = 0.75, no query-length or within-query frequency part); Xapian's length of
// a document covers both its texts, the engine's the field's own, so the orders
// of equal-term hits may differ, not their number.
//
// The queries, by argument:
//   0  the corpus's name queries (every term required), as tessera_bench runs
//      its class "name";
//   1  two words of one name: each of those queries' words with the first other
//      word of letters of the first name that holds it (the absent word with
//      the commonest one), every word required;
// and by the second, Xapian's database: 0 as its one commit wrote it, 1 after
// Xapian's compaction (Database::compact, its tables rewritten full and in
// order: its fastest form to read, which a program that indexes and then only
// searches can choose). The engine's index is one segment in both.
// A run of a query builds it, takes its top 20 by score and reads the stored
// paths of the hits, for either engine. Each iteration runs every query once on
// each engine, the engine's run and Xapian's one after the other, the first of
// them alternating; every query is first run once on each untimed, and both
// must find as many hits. The number of iterations is Google Benchmark's own
// (--benchmark_min_time sets it). Counters, over every timed run:
//   engine_p50_us, xapian_p50_us    median wall time of one query run
//   ratio                           engine_p50_us / xapian_p50_us
//   engine_cpu_p50_us, xapian_cpu_p50_us, cpu_ratio   the same in the thread's CPU time
//   engine_mean_us, xapian_mean_us, mean_ratio        means of the wall times (the
//                                                     few costly queries weigh more)
//   queries, docs, mean_hits
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <xapian.h>

#include "bench/support/bench_corpus.h"
#include "bench/support/bench_index.h"
#include "bench/support/percentile.h"
#include "bench/support/pin_core.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/index/index.h"
#include "tessera/indexer/index_writer.h"
#include "tessera/query/boolean_query.h"
#include "tessera/query/term_query.h"
#include "tessera/reader/index_reader.h"
#include "tests/support/temp_dir.h"

namespace tessera::peers {
namespace {

constexpr schema::Field kName{0};
constexpr schema::Field kBody{1};
constexpr schema::Field kPath{2};
constexpr std::size_t kTopK = 20;
constexpr std::size_t kIndexBudget = 1'000'000'000;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "xapian_names_bench: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

struct NameDoc {
  std::string path;
  std::string name;
};

struct NamesCorpus {
  std::vector<NameDoc> docs;
  std::vector<std::vector<std::string>> name_queries;  // the terms of each class "name" query
};

const NamesCorpus& names_corpus() {
  static const NamesCorpus corpus = [] {
    NamesCorpus c;
    const std::string folder = trovia_bench::corpus_folder();
    trovia_bench::each_json_line(folder + "/names.jsonl", [&](const json::Value& v) {
      const json::Value* path = v.find("path");
      const json::Value* name = v.find("name");
      if (path == nullptr || name == nullptr || !path->is_string() || !name->is_string()) {
        fail("a line of names.jsonl has no \"path\" or \"name\"");
      }
      c.docs.push_back({path->str(), name->str()});
    });
    trovia_bench::each_json_line(folder + "/names_queries.jsonl", [&](const json::Value& v) {
      const json::Value* klass = v.find("class");
      const json::Value* terms = v.find("terms");
      if (klass == nullptr || !klass->is_string() || klass->str() != "name") return;
      if (terms == nullptr || !terms->is_array()) fail("a name query of names_queries.jsonl has no \"terms\" array");
      std::vector<std::string> words;
      for (const json::Value& t : terms->items()) {
        if (!t.is_string()) fail("a term of names_queries.jsonl is not a string");
        words.push_back(t.str());
      }
      c.name_queries.push_back(std::move(words));
    });
    if (c.docs.empty() || c.name_queries.empty()) fail("the names corpus has no entries or no name queries");
    return c;
  }();
  return corpus;
}

// The tokens of `text` by the engine's analyser.
std::vector<tokenizer::Token> tokens_of(tokenizer::Analyzer& analyzer, std::string_view text) {
  std::vector<tokenizer::Token> tokens;
  auto& stream = analyzer.reuse_token_stream(text);
  while (const auto* token = stream.next()) tokens.push_back(*token);
  return tokens;
}

bool all_letters(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
}

// Both indexes of the corpus and the query sets on them.
struct Peers {
  testing::TempDir dir{"tessera-xapian-names"};
  std::shared_ptr<const index::Index> index;
  std::optional<reader::IndexReader> reader;
  std::optional<Xapian::Database> xapian;            // as its commit wrote it
  std::optional<Xapian::Database> xapian_compacted;  // the same, compacted
  std::vector<std::vector<std::string>> query_sets[2];

  Peers() {
    const NamesCorpus& corpus = names_corpus();
    auto schema = trovia_bench::tessera_bench_schema();
    if (!schema) fail("the benchmark's schema was refused");
    std::filesystem::create_directory(dir.path() / "tessera");
    auto created = index::create_index_in_dir(dir.path() / "tessera", std::move(*schema));
    if (!created) fail("cannot create the index: " + created.error().message());
    index = std::make_shared<const index::Index>(std::move(*created));
    auto analyzer = index->tokenizers().get("default");
    if (!analyzer) fail("the index has no \"default\" tokenizer");

    auto writer = indexer::index_writer_for_budget(*index, 1, kIndexBudget);
    if (!writer) fail("cannot open the index writer: " + writer.error().message());
    Xapian::WritableDatabase xapian_writer((dir.path() / "xapian").string(),
                                           Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
    std::vector<std::vector<std::string>> name_words;
    for (const NameDoc& d : corpus.docs) {
      schema::Document doc;
      doc.add_text(kName, d.name);
      doc.add_text(kBody, d.path);
      doc.add_text(kPath, d.path);
      if (auto added = writer->add_document(std::move(doc)); !added) fail("adding failed: " + added.error().message());

      Xapian::Document xdoc;
      std::vector<std::string> words;
      for (const auto& token : tokens_of(*analyzer, d.name)) {
        xdoc.add_posting("N" + token.text, static_cast<Xapian::termpos>(token.position + 1));
        words.push_back(token.text);
      }
      for (const auto& token : tokens_of(*analyzer, d.path)) {
        xdoc.add_posting("B" + token.text, static_cast<Xapian::termpos>(token.position + 1));
      }
      xdoc.set_data(d.path);
      xapian_writer.add_document(xdoc);
      name_words.push_back(std::move(words));
    }
    if (auto committed = writer->commit(); !committed) fail("the commit failed: " + committed.error().message());
    xapian_writer.commit();
    xapian_writer.close();
    auto opened = trovia_bench::open_manual_reader(index);
    if (!opened) fail("cannot open the index reader: " + opened.error().message());
    reader.emplace(std::move(*opened));
    xapian.emplace((dir.path() / "xapian").string());
    xapian->compact((dir.path() / "xapian-compacted").string());
    xapian_compacted.emplace((dir.path() / "xapian-compacted").string());

    // Each query term must be one token, so that both engines search the same terms.
    for (const auto& terms : corpus.name_queries) {
      std::vector<std::string> words;
      for (const auto& term : terms) {
        const auto tokens = tokens_of(*analyzer, term);
        if (tokens.size() != 1) fail(fmt::format("the query term \"{}\" is not one token", term));
        words.push_back(tokens.front().text);
      }
      query_sets[0].push_back(std::move(words));
    }
    const std::string commonest = query_sets[0].front().front();
    for (const auto& words : query_sets[0]) {
      const std::string& word = words.front();
      const auto holder = std::find_if(name_words.begin(), name_words.end(), [&](const auto& ws) {
        return std::find(ws.begin(), ws.end(), word) != ws.end();
      });
      if (holder == name_words.end()) {
        if (word != commonest) query_sets[1].push_back({word, commonest});
        continue;
      }
      const auto other = std::find_if(holder->begin(), holder->end(),
                                      [&](const std::string& w) { return w != word && all_letters(w); });
      if (other != holder->end()) query_sets[1].push_back({word, *other});
    }
    if (query_sets[1].empty()) fail("no name of the corpus holds two words for the two-word queries");
  }
};

Peers& peers() {
  static Peers p;
  return p;
}

double thread_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

struct Runs {
  std::vector<double> wall_us, cpu_us;

  template <typename Run>
  std::size_t time(Run run) {
    const double cpu0 = thread_cpu_us();
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t hits = run();
    wall_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    cpu_us.push_back(thread_cpu_us() - cpu0);
    return hits;
  }
};

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return trovia_bench::nearest_rank(v, 50);
}

void BM_NamesAndBesideXapian(benchmark::State& state) {
  (void)trovia_bench::pin_to_first_core();
  Peers& p = peers();
  const auto& queries = p.query_sets[state.range(0)];
  const Xapian::Database& xapian_db = state.range(1) == 0 ? *p.xapian : *p.xapian_compacted;
  auto searcher = p.reader->searcher();
  const auto collector = collector::TopScoreCollector::with_limit(kTopK);
  Xapian::BM25Weight bm25(1.2, 0, 1, 0.75, 0.5);
  std::size_t path_bytes = 0;

  const auto engine_run = [&](const std::vector<std::string>& words) -> std::size_t {
    std::vector<query::BooleanClause> clauses;
    for (const auto& w : words) {
      clauses.emplace_back(query::Occur::Must, std::make_unique<query::TermQuery>(schema::term_from_field_text(kName, w),
                                                                                 schema::IndexRecordOption::Freq));
    }
    const query::BooleanQuery q(std::move(clauses));
    auto hits = searcher->search(q, collector);
    if (!hits) fail("a search failed: " + hits.error().message());
    for (const auto& hit : *hits) {
      auto doc = searcher->doc(hit.address);
      if (!doc) fail("reading a hit failed: " + doc.error().message());
      const schema::Value* path = doc->get_first(kPath);
      if (path == nullptr || path->as_str() == nullptr) fail("a hit has no path");
      path_bytes += path->as_str()->size();
    }
    return hits->size();
  };
  const auto xapian_run = [&](const std::vector<std::string>& words) -> std::size_t {
    std::vector<std::string> terms;
    for (const auto& w : words) terms.push_back("N" + w);
    Xapian::Enquire enquire(xapian_db);
    enquire.set_query(Xapian::Query(Xapian::Query::OP_AND, terms.begin(), terms.end()));
    enquire.set_weighting_scheme(bm25);
    const Xapian::MSet mset = enquire.get_mset(0, kTopK);
    for (auto it = mset.begin(); it != mset.end(); ++it) path_bytes += it.get_document().get_data().size();
    return mset.size();
  };

  std::size_t hits = 0;
  for (const auto& words : queries) {
    const std::size_t ours = engine_run(words);
    const std::size_t theirs = xapian_run(words);
    if (ours != theirs) {
      fail(fmt::format("\"{}\": the engine found {} hits, Xapian {}", fmt::join(words, " "), ours, theirs));
    }
    hits += ours;
  }

  Runs engine, xapian;
  bool engine_first = true;
  for (auto _ : state) {
    for (const auto& words : queries) {
      if (engine_first) {
        engine.time([&] { return engine_run(words); });
        xapian.time([&] { return xapian_run(words); });
      } else {
        xapian.time([&] { return xapian_run(words); });
        engine.time([&] { return engine_run(words); });
      }
      engine_first = !engine_first;
    }
  }
  benchmark::DoNotOptimize(path_bytes);
  const double e = p50(engine.wall_us), x = p50(xapian.wall_us);
  const double ec = p50(engine.cpu_us), xc = p50(xapian.cpu_us);
  state.counters["engine_p50_us"] = e;
  state.counters["xapian_p50_us"] = x;
  state.counters["ratio"] = x > 0 ? e / x : 0;
  state.counters["engine_cpu_p50_us"] = ec;
  state.counters["xapian_cpu_p50_us"] = xc;
  state.counters["cpu_ratio"] = xc > 0 ? ec / xc : 0;
  const double em = mean(engine.wall_us), xm = mean(xapian.wall_us);
  state.counters["engine_mean_us"] = em;
  state.counters["xapian_mean_us"] = xm;
  state.counters["mean_ratio"] = xm > 0 ? em / xm : 0;
  state.counters["queries"] = static_cast<double>(queries.size());
  state.counters["docs"] = static_cast<double>(names_corpus().docs.size());
  state.counters["mean_hits"] = static_cast<double>(hits) / static_cast<double>(queries.size());
}
BENCHMARK(BM_NamesAndBesideXapian)
    ->ArgNames({"two_words", "compacted"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessera::peers
