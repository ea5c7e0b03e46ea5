// tessera_bench: indexes a corpus into a fresh index and times queries on it, as a
// user of the engine would, and prints one JSON object with the figures, so that
// engines can be compared side by side on the same corpus and queries.
//
//   tessera_bench --corpus FILE.jsonl --queries FILE.jsonl --work DIR --label NAME
//                 [--options cjk] [--rounds N] [--classes a,b] [--repeat N]
//
// Corpus: one JSON object a line: "path", "name" and either "content" (a text
// corpus) or "is_dir" and "ext" (a file-name corpus). The index holds `name` and
// `body` (the content, or the path's text when there is none), both with
// positions, and stores `path`. `input_bytes` counts the bytes of the indexed
// texts: name and content, or name and path.
// Queries: one JSON object a line: "id", "class" (single, and, or, phrase, name),
// "band" (free text, e.g. how common the terms are) and "terms" (an array of
// strings, or one string of space-separated words). single/and/or/phrase search
// `body`; name searches `name` with every term required.
//
// The "extra" object adds the CPU-time forms of the figures (on a shared machine
// the wall-clock ones include waiting for a core), the segment count, and the
// figures of each class by band.
//
// Protocol: the corpus is loaded first (untimed); the indexing time runs from the
// first document added to the end of one final commit, with one indexing thread,
// into DIR (which must be missing or empty). Each query then runs once untimed,
// then `rounds` times (default 3), one query at a time; a run takes the query's
// top 20 by score and reads their stored paths, and its time covers building the
// query, the search and reading the paths.
//
// --repeat N indexes the corpus N times over (default 1), copy after copy as if
// the file were concatenated N times, each copy after the first with its paths
// marked "#copy" and the copy's number, so that a query's cost can be compared on
// a corpus N times as large without holding N copies in memory; "docs" and
// "input_bytes" count every copy.
//
// --options cjk puts the text through the file index's normalisation before the
// engine's "default" tokenizer sees it, as the program does (the engine has no
// analyser of its own for Chinese): on the index side normalize_index_text
// (Chinese words cut and converted to Simplified script, pinyin forms, word-case
// splitting), on the query side normalize_query_text, whose distinct tokens for
// one term are searched as alternatives. That normalisation keeps each distinct
// token of a text once, so its figures are not the engine's on the same text:
// "extra" says so under "normalisation", and "without_normalisation" holds the
// engine's own figures beside them, the single-word queries on the same corpus
// indexed as it is (in DIR/without-normalisation, after the normalised run).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "bench/support/bench_index.h"
#include "bench/support/percentile.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/index/index.h"
#include "tessera/indexer/index_writer.h"
#include "tessera/json/json.h"
#include "tessera/query/boolean_query.h"
#include "tessera/query/phrase_query.h"
#include "tessera/query/term_query.h"
#include "tessera/reader/index_reader.h"
#include "tessera/schema/schema.h"

namespace {

namespace json = tessera::json;
namespace schema = tessera::schema;
namespace query = tessera::query;
namespace tokenization = trovia::idx_store::tokenization;
using Clock = std::chrono::steady_clock;

constexpr schema::Field kName{0};
constexpr schema::Field kBody{1};
constexpr schema::Field kPath{2};
constexpr std::size_t kTopK = 20;
// The indexing thread's memory budget: large enough that a corpus of a few
// hundred megabytes is flushed in a few segments.
constexpr std::size_t kIndexBudget = 1'000'000'000;
constexpr std::string_view kClasses[] = {"single", "and", "or", "phrase", "name"};
// Under cjk, the folder inside the work folder of the index without normalisation.
constexpr std::string_view kPlainFolder = "without-normalisation";

// Ends the program at once with `message`: nothing of the run is worth keeping,
// and no thread of the engine is left to shut down.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "tessera_bench: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

struct Args {
  std::filesystem::path corpus;
  std::filesystem::path queries;
  std::filesystem::path work;
  std::string label;
  std::string options;
  bool cjk = false;
  std::uint64_t rounds = 3;
  std::uint64_t repeat = 1;
  std::vector<std::string> classes;  // empty: every class
};

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(sep, start), text.size());
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

constexpr std::string_view kUsage =
    "usage: tessera_bench --corpus FILE.jsonl --queries FILE.jsonl --work DIR --label NAME "
    "[--options cjk] [--rounds N] [--classes a,b] [--repeat N]";

Args parse_args(int argc, char** argv) {
  Args args;
  std::set<std::string> seen;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) fail(fmt::format("{} needs a value\n{}", flag, kUsage));
    if (!seen.insert(flag).second) fail(fmt::format("{} is given twice", flag));
    const std::string value = argv[i + 1];
    if (flag == "--corpus") {
      args.corpus = value;
    } else if (flag == "--queries") {
      args.queries = value;
    } else if (flag == "--work") {
      args.work = value;
    } else if (flag == "--label") {
      args.label = value;
    } else if (flag == "--options") {
      args.options = value;
      for (const auto& option : split(value, ',')) {
        if (option != "cjk") fail(fmt::format("unknown option \"{}\" (known: cjk)", option));
        args.cjk = true;
      }
    } else if (flag == "--rounds" || flag == "--repeat") {
      const auto parsed = json::parse(value);
      if (!parsed || parsed->kind() != json::Kind::U64 || parsed->as_u64() == 0 || parsed->as_u64() > 1'000'000) {
        fail(fmt::format("{} needs a whole number from 1 to 1000000, not \"{}\"", flag, value));
      }
      (flag == "--rounds" ? args.rounds : args.repeat) = parsed->as_u64();
    } else if (flag == "--classes") {
      args.classes = split(value, ',');
      for (const auto& c : args.classes) {
        if (std::find(std::begin(kClasses), std::end(kClasses), c) == std::end(kClasses)) {
          fail(fmt::format("unknown query class \"{}\" (known: single, and, or, phrase, name)", c));
        }
      }
    } else {
      fail(fmt::format("unknown argument {}\n{}", flag, kUsage));
    }
  }
  if (args.corpus.empty() || args.queries.empty() || args.work.empty() || args.label.empty()) {
    fail(std::string(kUsage));
  }
  return args;
}

// Calls `each(line_number, value)` for every non-empty line of a JSON Lines file.
template <typename Each>
void read_json_lines(const std::filesystem::path& file, Each each) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail(fmt::format("cannot open {}", file.string()));
  std::string line;
  std::uint64_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    auto value = json::parse(line);
    if (!value) fail(fmt::format("{} line {}: {}", file.string(), number, value.error().to_string()));
    if (!value->is_object()) fail(fmt::format("{} line {}: not a JSON object", file.string(), number));
    each(number, *value);
  }
  if (in.bad()) fail(fmt::format("cannot read {}", file.string()));
}

const std::string& string_member(const json::Value& object, std::string_view key, const std::filesystem::path& file,
                                 std::uint64_t line) {
  const json::Value* v = object.find(key);
  if (v == nullptr || !v->is_string()) {
    fail(fmt::format("{} line {}: \"{}\" must be a string", file.string(), line, key));
  }
  return v->str();
}

struct CorpusDoc {
  std::string path;
  std::string name;
  std::string body;  // the content, or the path for a file-name corpus
};

// The documents as loaded, indexed `repeat` times over; the counts are those of
// every copy.
struct Corpus {
  std::vector<CorpusDoc> docs;
  std::uint64_t repeat = 1;
  std::uint64_t input_bytes = 0;
  std::uint64_t with_content = 0;

  std::uint64_t num_docs() const { return docs.size() * repeat; }
};

Corpus load_corpus(const std::filesystem::path& file, std::uint64_t repeat) {
  Corpus corpus;
  corpus.repeat = repeat;
  read_json_lines(file, [&](std::uint64_t line, const json::Value& record) {
    CorpusDoc doc;
    doc.path = string_member(record, "path", file, line);
    doc.name = string_member(record, "name", file, line);
    if (record.find("content") != nullptr) {
      doc.body = string_member(record, "content", file, line);
      ++corpus.with_content;
    } else {
      const json::Value* is_dir = record.find("is_dir");
      if (is_dir == nullptr || !is_dir->is_bool()) {
        fail(fmt::format("{} line {}: a document needs \"content\", or \"is_dir\" (a boolean) and \"ext\"",
                         file.string(), line));
      }
      (void)string_member(record, "ext", file, line);
      doc.body = doc.path;
    }
    corpus.input_bytes += (doc.name.size() + doc.body.size()) * repeat;
    corpus.docs.push_back(std::move(doc));
  });
  corpus.with_content *= repeat;
  return corpus;
}

struct BenchQuery {
  std::string id;
  std::string klass;
  std::string band;
  std::vector<std::string> terms;
};

std::vector<BenchQuery> load_queries(const std::filesystem::path& file, const std::vector<std::string>& classes) {
  std::vector<BenchQuery> queries;
  read_json_lines(file, [&](std::uint64_t line, const json::Value& record) {
    BenchQuery q;
    const json::Value* id = record.find("id");
    if (id == nullptr || !(id->is_string() || id->kind() == json::Kind::U64)) {
      fail(fmt::format("{} line {}: \"id\" must be a string or a whole number", file.string(), line));
    }
    q.id = id->is_string() ? id->str() : std::to_string(id->as_u64());
    q.klass = string_member(record, "class", file, line);
    if (std::find(std::begin(kClasses), std::end(kClasses), q.klass) == std::end(kClasses)) {
      fail(fmt::format("{} line {}: unknown class \"{}\"", file.string(), line, q.klass));
    }
    q.band = string_member(record, "band", file, line);
    const json::Value* terms = record.find("terms");
    if (terms != nullptr && terms->is_string()) {
      q.terms = split(terms->str(), ' ');
    } else if (terms != nullptr && terms->is_array()) {
      for (const json::Value& t : terms->items()) {
        if (!t.is_string()) fail(fmt::format("{} line {}: \"terms\" must hold strings", file.string(), line));
        q.terms.push_back(t.str());
      }
    } else {
      fail(fmt::format("{} line {}: \"terms\" must be an array of strings or a string", file.string(), line));
    }
    if (q.terms.empty()) fail(fmt::format("{} line {}: \"terms\" is empty", file.string(), line));
    if (classes.empty() || std::find(classes.begin(), classes.end(), q.klass) != classes.end()) {
      queries.push_back(std::move(q));
    }
  });
  return queries;
}

schema::Schema bench_schema() {
  auto schema = trovia_bench::tessera_bench_schema();
  if (!schema) fail("the benchmark's schema was refused");
  return std::move(*schema);
}

std::uint64_t folder_bytes(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// Builds the queries of one class from their terms, the way the engine's query
// parser treats a literal: a term cut into several tokens becomes a phrase.
class QueryBuilder {
 public:
  QueryBuilder(tessera::tokenizer::Analyzer analyzer, const tokenization::Segmenter* segmenter)
      : analyzer_(std::move(analyzer)), segmenter_(segmenter) {}

  query::BoxedQuery build(const BenchQuery& q) {
    const schema::Field field = q.klass == "name" ? kName : kBody;
    if (q.klass == "phrase") {
      std::vector<std::string> words;
      for (const auto& term : q.terms) {
        auto choices = alternatives(term);
        // Under cjk the last choice is the term's whole text: the phrase takes its words.
        if (segmenter_ != nullptr && choices.size() > 1) choices.pop_back();
        for (const auto& tokens : choices) words.insert(words.end(), tokens.begin(), tokens.end());
      }
      return of_tokens(field, words);
    }
    std::vector<query::BooleanClause> clauses;
    const query::Occur occur = q.klass == "or" ? query::Occur::Should : query::Occur::Must;
    for (const auto& term : q.terms) {
      std::vector<query::BooleanClause> choices;
      for (const auto& tokens : alternatives(term)) {
        if (auto leaf = of_tokens(field, tokens)) choices.emplace_back(query::Occur::Should, std::move(leaf));
      }
      if (choices.empty()) continue;
      if (choices.size() == 1) {
        clauses.emplace_back(occur, std::move(choices.front().second));
      } else {
        clauses.emplace_back(occur, std::make_unique<query::BooleanQuery>(std::move(choices)));
      }
    }
    if (clauses.empty()) return nullptr;
    if (clauses.size() == 1 && q.klass == "single") return std::move(clauses.front().second);
    return std::make_unique<query::BooleanQuery>(std::move(clauses));
  }

 private:
  std::vector<std::string> tokens_of(std::string_view text) {
    std::vector<std::string> tokens;
    auto& stream = analyzer_.reuse_token_stream(text);
    while (const auto* token = stream.next()) tokens.push_back(token->text);
    return tokens;
  }

  // The token lists a term may match: the term's tokens, or under cjk the tokens of
  // each distinct word of its normalised form.
  std::vector<std::vector<std::string>> alternatives(const std::string& term) {
    if (segmenter_ == nullptr) return {tokens_of(term)};
    std::vector<std::vector<std::string>> out;
    std::set<std::string> seen;
    for (const auto& word : split(tokenization::normalize_query_text(*segmenter_, term), ' ')) {
      if (!seen.insert(word).second) continue;
      auto tokens = tokens_of(word);
      if (!tokens.empty()) out.push_back(std::move(tokens));
    }
    return out;
  }

  static query::BoxedQuery of_tokens(schema::Field field, const std::vector<std::string>& tokens) {
    if (tokens.empty()) return nullptr;
    if (tokens.size() == 1) {
      return std::make_unique<query::TermQuery>(schema::term_from_field_text(field, tokens.front()),
                                                schema::IndexRecordOption::Freq);
    }
    std::vector<std::pair<std::size_t, schema::Term>> terms;
    for (std::size_t i = 0; i < tokens.size(); ++i) terms.emplace_back(i, schema::term_from_field_text(field, tokens[i]));
    return std::make_unique<query::PhraseQuery>(std::move(terms));
  }

  tessera::tokenizer::Analyzer analyzer_;
  const tokenization::Segmenter* segmenter_;
};

struct Timings {
  std::vector<double> us;      // every timed run
  std::vector<double> cpu_us;  // the same runs in CPU time of the thread
  std::uint64_t queries = 0;
  std::uint64_t zero_hit_queries = 0;
  std::uint64_t results = 0;  // over the untimed runs, one per query
};

// `amount` per second of `seconds`; 0 when no time was measured.
double per_second(double amount, double seconds) { return seconds > 0 ? amount / seconds : 0.0; }

void write_timings(json::Writer& w, Timings t, bool with_cpu) {
  std::sort(t.us.begin(), t.us.end());
  double sum = 0;
  for (double v : t.us) sum += v;
  w.begin_object();
  w.key("queries");
  w.u64(t.queries);
  w.key("timed_runs");
  w.u64(t.us.size());
  w.key("p50_us");
  w.f64(trovia_bench::nearest_rank(t.us, 50));
  w.key("p95_us");
  w.f64(trovia_bench::nearest_rank(t.us, 95));
  w.key("p99_us");
  w.f64(trovia_bench::nearest_rank(t.us, 99));
  w.key("mean_us");
  w.f64(t.us.empty() ? 0.0 : sum / static_cast<double>(t.us.size()));
  w.key("zero_hit_queries");
  w.u64(t.zero_hit_queries);
  if (with_cpu) {
    std::sort(t.cpu_us.begin(), t.cpu_us.end());
    w.key("cpu_p50_us");
    w.f64(trovia_bench::nearest_rank(t.cpu_us, 50));
  }
  w.key("mean_results");
  w.f64(t.queries == 0 ? 0.0 : static_cast<double>(t.results) / static_cast<double>(t.queries));
  w.end_object();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU seconds of the process or of the calling thread: on a shared machine they
// show what the wall-clock figures lose to other programs.
double cpu_seconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One index of the corpus and its indexing figures.
struct BuiltIndex {
  std::shared_ptr<const tessera::index::Index> index;
  double seconds = 0;
  double cpu_seconds = 0;
  double commit_seconds = 0;
  std::uint64_t bytes = 0;
};

// Indexes the corpus into the empty folder `folder`, through the file index's
// normalisation when `segmenter` is given: first document to the end of the commit.
BuiltIndex build_index(const std::filesystem::path& folder, const Corpus& corpus,
                       const tokenization::Segmenter* segmenter) {
  auto created = tessera::index::create_index_in_dir(folder, bench_schema());
  if (!created) fail("cannot create the index: " + created.error().message());
  BuiltIndex built;
  built.index = std::make_shared<const tessera::index::Index>(std::move(*created));
  auto start = Clock::now();
  double cpu_start = 0;
  {
    auto writer = tessera::indexer::index_writer_for_budget(*built.index, 1, kIndexBudget);
    if (!writer) fail("cannot open the index writer: " + writer.error().message());
    start = Clock::now();
    cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (std::uint64_t copy = 0; copy < corpus.repeat; ++copy) {
      for (const CorpusDoc& d : corpus.docs) {
        schema::Document doc;
        if (segmenter != nullptr) {
          doc.add_text(kName, tokenization::normalize_index_text(*segmenter, d.name));
          doc.add_text(kBody, tokenization::normalize_index_text(*segmenter, d.body));
        } else {
          doc.add_text(kName, d.name);
          doc.add_text(kBody, d.body);
        }
        doc.add_text(kPath, copy == 0 ? d.path : fmt::format("{}#copy{}", d.path, copy));
        if (auto added = writer->add_document(std::move(doc)); !added) fail("adding failed: " + added.error().message());
      }
    }
    const auto commit_start = Clock::now();
    if (auto committed = writer->commit(); !committed) fail("the commit failed: " + committed.error().message());
    built.commit_seconds = seconds_since(commit_start);
  }
  built.seconds = seconds_since(start);
  built.cpu_seconds = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
  built.bytes = folder_bytes(folder);
  return built;
}

// The figures of the queries, by class and by class and band.
struct QueryFigures {
  std::map<std::string, Timings> by_class;
  std::map<std::string, std::map<std::string, Timings>> by_band;
  std::uint64_t path_bytes = 0;  // read so that the paths are really fetched
  std::size_t segments = 0;
};

// Runs each query once untimed, then `rounds` times timed, on `built`.
QueryFigures time_queries(const BuiltIndex& built, const Corpus& corpus, const std::vector<BenchQuery>& queries,
                          const tokenization::Segmenter* segmenter, std::uint64_t rounds) {
  auto reader = trovia_bench::open_manual_reader(built.index);
  if (!reader) fail("cannot open the index reader: " + reader.error().message());
  auto searcher = reader->searcher();
  QueryFigures figures;
  figures.segments = searcher->segment_readers().size();
  if (searcher->num_docs() != corpus.num_docs()) {
    fail(fmt::format("the index holds {} documents, not the {} of the corpus", searcher->num_docs(),
                     corpus.num_docs()));
  }

  auto analyzer = built.index->tokenizers().get("default");
  if (!analyzer) fail("the index has no \"default\" tokenizer");
  QueryBuilder builder(std::move(*analyzer), segmenter);
  const auto collector = tessera::collector::TopScoreCollector::with_limit(kTopK);
  // One query run: its number of results.
  const auto run_query = [&](const BenchQuery& q) -> std::size_t {
    const query::BoxedQuery query = builder.build(q);
    if (!query) return 0;
    auto hits = searcher->search(*query, collector);
    if (!hits) fail(fmt::format("query {} failed: {}", q.id, hits.error().message()));
    for (const auto& hit : *hits) {
      auto doc = searcher->doc(hit.address);
      if (!doc) fail(fmt::format("query {}: reading a hit failed: {}", q.id, doc.error().message()));
      const schema::Value* path = doc->get_first(kPath);
      if (path == nullptr || path->as_str() == nullptr) fail(fmt::format("query {}: a hit has no path", q.id));
      figures.path_bytes += path->as_str()->size();
    }
    return hits->size();
  };

  for (const BenchQuery& q : queries) {
    const std::size_t n = run_query(q);
    for (Timings* t : {&figures.by_class[q.klass], &figures.by_band[q.klass][q.band]}) {
      ++t->queries;
      t->results += n;
      if (n == 0) ++t->zero_hit_queries;
    }
  }
  for (std::uint64_t round = 0; round < rounds; ++round) {
    for (const BenchQuery& q : queries) {
      const double cpu0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
      const auto t0 = Clock::now();
      (void)run_query(q);
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      const double cpu_us = (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) * 1e6;
      for (Timings* t : {&figures.by_class[q.klass], &figures.by_band[q.klass][q.band]}) {
        t->us.push_back(us);
        t->cpu_us.push_back(cpu_us);
      }
    }
  }
  return figures;
}

void write_bands(json::Writer& w, const std::map<std::string, std::map<std::string, Timings>>& by_band) {
  w.begin_object();
  for (const auto& [klass, bands] : by_band) {
    w.key(klass);
    w.begin_object();
    for (const auto& [band, timings] : bands) {
      w.key(band);
      write_timings(w, timings, true);
    }
    w.end_object();
  }
  w.end_object();
}

int run(const Args& args) {
  // Loading, all untimed.
  const Corpus corpus = load_corpus(args.corpus, args.repeat);
  const std::vector<BenchQuery> queries = load_queries(args.queries, args.classes);
  std::unique_ptr<tokenization::Segmenter> segmenter;
  if (args.cjk) {
    auto created = tokenization::create_index_segmenter();
    if (!created) fail("the Chinese segmenter could not be loaded: " + created.error().message());
    segmenter = std::move(*created);
  }
  std::error_code ec;
  std::filesystem::create_directories(args.work, ec);
  if (ec) fail(fmt::format("cannot make {}: {}", args.work.string(), ec.message()));
  if (!std::filesystem::is_empty(args.work, ec) || ec) {
    fail(fmt::format("the work folder {} must be empty", args.work.string()));
  }

  const BuiltIndex built = build_index(args.work, corpus, segmenter.get());
  const QueryFigures figures = time_queries(built, corpus, queries, segmenter.get(), args.rounds);
  const double index_seconds = built.seconds;
  const double index_cpu_seconds = built.cpu_seconds;
  const std::uint64_t index_bytes = built.bytes;
  const auto& by_class = figures.by_class;

  // Under cjk, the engine's own figure beside the normalised one: the same
  // corpus without normalisation, its single-word queries, in a folder of its own.
  std::vector<BenchQuery> single_words;
  if (args.cjk) {
    for (const BenchQuery& q : queries)
      if (q.klass == "single") single_words.push_back(q);
  }
  std::optional<BuiltIndex> plain;
  std::optional<QueryFigures> plain_figures;
  if (!single_words.empty()) {
    const std::filesystem::path folder = args.work / kPlainFolder;
    std::filesystem::create_directory(folder, ec);
    if (ec) fail(fmt::format("cannot make {}: {}", folder.string(), ec.message()));
    plain = build_index(folder, corpus, nullptr);
    plain_figures = time_queries(*plain, corpus, single_words, nullptr, args.rounds);
  }

  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("engine");
  w.string("tessera");
  w.key("version");
  w.string(TESSERA_BENCH_VERSION);
  w.key("corpus");
  w.string(args.label);
  w.key("options");
  w.string(args.options);
  w.key("repeat");
  w.u64(corpus.repeat);
  w.key("docs");
  w.u64(corpus.num_docs());
  w.key("input_bytes");
  w.u64(corpus.input_bytes);
  w.key("index_seconds");
  w.f64(index_seconds);
  w.key("docs_per_s");
  w.f64(per_second(static_cast<double>(corpus.num_docs()), index_seconds));
  w.key("mb_per_s");
  w.f64(per_second(static_cast<double>(corpus.input_bytes) / 1e6, index_seconds));
  w.key("index_bytes");
  w.u64(index_bytes);
  w.key("rounds");
  w.u64(args.rounds);
  w.key("queries");
  w.begin_object();
  for (const auto& [klass, timings] : by_class) {
    w.key(klass);
    write_timings(w, timings, false);
  }
  w.end_object();
  w.key("extra");
  w.begin_object();
  w.key("corpus_file");
  w.string(args.corpus.string());
  w.key("docs_with_content");
  w.u64(corpus.with_content);
  w.key("input_bytes_counted");
  w.string("name + content, or name + path");
  w.key("analyzer");
  w.string(args.cjk ? "index-store normalisation, then default" : "default");
  w.key("index_threads");
  w.u64(1);
  w.key("index_budget_bytes");
  w.u64(kIndexBudget);
  w.key("commit_seconds");
  w.f64(built.commit_seconds);
  w.key("index_cpu_seconds");
  w.f64(index_cpu_seconds);
  w.key("cpu_docs_per_s");
  w.f64(per_second(static_cast<double>(corpus.num_docs()), index_cpu_seconds));
  w.key("cpu_mb_per_s");
  w.f64(per_second(static_cast<double>(corpus.input_bytes) / 1e6, index_cpu_seconds));
  w.key("cpu_p50_us");
  w.begin_object();
  for (auto [klass, timings] : by_class) {
    std::sort(timings.cpu_us.begin(), timings.cpu_us.end());
    w.key(klass);
    w.f64(trovia_bench::nearest_rank(timings.cpu_us, 50));
  }
  w.end_object();
  w.key("segments");
  w.u64(figures.segments);
  w.key("index_to_input_ratio");
  w.f64(corpus.input_bytes > 0 ? static_cast<double>(index_bytes) / static_cast<double>(corpus.input_bytes) : 0.0);
  w.key("top_k");
  w.u64(kTopK);
  w.key("timed");
  w.string("query building, top-20 search and reading the stored paths");
  w.key("path_bytes_read");
  w.u64(figures.path_bytes);
  w.key("bands");
  write_bands(w, figures.by_band);
  if (args.cjk) {
    w.key("normalisation");
    w.string(
        "the program's: normalize_index_text keeps each distinct token of a text once (every term frequency 1, "
        "positions in order of first appearance), so scores and phrases differ from the engine's on the plain "
        "text; each query term is the distinct tokens of normalize_query_text as alternatives");
  }
  if (plain) {
    w.key("without_normalisation");
    w.begin_object();
    w.key("analyzer");
    w.string("default");
    w.key("folder");
    w.string(std::string(kPlainFolder));
    w.key("index_seconds");
    w.f64(plain->seconds);
    w.key("mb_per_s");
    w.f64(per_second(static_cast<double>(corpus.input_bytes) / 1e6, plain->seconds));
    w.key("index_bytes");
    w.u64(plain->bytes);
    w.key("queries");
    w.begin_object();
    for (const auto& [klass, timings] : plain_figures->by_class) {
      w.key(klass);
      write_timings(w, timings, true);
    }
    w.end_object();
    w.key("bands");
    write_bands(w, plain_figures->by_band);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  std::string out = w.take();
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(parse_args(argc, argv)); }
