// The query parser over the parser tests' schema, a field of each kind: any text
// parses to a query or to an error. A parsed query's debug form is rendered, and
// the query runs on a small index written by the engine's own writer (built once
// per process, in a temporary folder): the number of hits equals the query's
// `count` (less documents scoring NaN or -inf, which a top-score collector never
// keeps), and every hit's explanation has the hit's score. A query may fail with
// an error (a phrase on a field without positions); one that runs must agree with
// itself, or the target aborts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/index/index.h"
#include "tessera/indexer/index_writer.h"
#include "tessera/json/json.h"
#include "tessera/schema/date_time.h"
#include "tessera/schema/facet.h"
#include "tessera/query/query_parser.h"
#include "tessera/reader/index_reader.h"
#include "tessera/tokenizer/tokenizer_manager.h"
#include "tests/tessera/query/parser_schema.h"

namespace {

using namespace tessera;
using namespace tessera::query;

constexpr std::size_t kLimit = 1000;  // above the number of documents: every hit is collected

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "query_parser fuzz: %s\n", what.c_str());
  std::abort();
}

template <typename T>
T must(Result<T> value, const char* what) {
  if (!value) broken(std::string(what) + ": " + value.error().debug());
  return std::move(*value);
}

const QueryParser& parser() {
  static const QueryParser parser = [] {
    QueryParser p(parser_schema(), {kName, kContent}, tokenizer::TokenizerManager::with_default_analyzers());
    p.set_field_boost(kName, 2.0f);
    return p;
  }();
  return parser;
}

// Documents with a value in every indexed field, in two segments (two commits),
// the second with one deletion.
schema::Document document(int n) {
  static const char* const words[] = {"search", "file", "trovia", "alpha", "beta", "gamma", "delta", "x"};
  schema::Document doc;
  std::string name, content;
  for (int w = 0; w < 1 + n % 4; ++w) name += std::string(w ? " " : "") + words[(n + w) % 8];
  for (int w = 0; w < 3 + n % 6; ++w) content += std::string(w ? " " : "") + words[(n * 3 + w * 5) % 8];
  doc.add_text(kName, name);
  doc.add_text(kContent, content);
  doc.add_text(kExt, n % 3 ? "txt" : "pdf");
  doc.add_u64(kSize, static_cast<std::uint64_t>(n) * 37);
  doc.add_i64(kDelta, n - 10);
  doc.add_f64(kRatio, n * 0.5 - 3);
  doc.add_date(kDate, schema::DateTime::from_timestamp_secs(1'765'000'000 + n * 86'400));
  if (auto facet = schema::Facet::from_text(n % 2 ? "/a/b" : "/a/c")) doc.add_facet(kCat, std::move(*facet));
  const std::uint8_t blob[] = {1, 2, static_cast<std::uint8_t>(n)};
  doc.add_bytes(kBlob, blob);
  if (auto object = json::parse(R"({"k":{"v":")" + std::string(words[n % 8]) + R"("},"n":)" + std::to_string(n) + "}")) {
    doc.add_json_object(kJson, std::move(*object));
  }
  doc.add_text(kFreqText, content);
  doc.add_text(kUnindexed, "stored only");
  return doc;
}

struct SmallIndex {
  std::optional<reader::IndexReader> reader;
  std::optional<reader::SearcherLease> searcher;
};

const reader::Searcher& searcher() {
  static SmallIndex* small = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessera-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) broken("no temporary folder");
    const std::filesystem::path folder = pattern;
    auto index = std::make_shared<const index::Index>(
        must(index::create_index_in_dir(folder, parser_schema()), "create the index"));
    {
      indexer::IndexWriter writer = must(indexer::index_writer_for_budget(*index, 1, 16'000'000), "open the writer");
      for (int n = 0; n < 40; ++n) {
        must(writer.add_document(document(n)), "add a document");
        if (n == 24) must(writer.commit(), "commit");
      }
      writer.delete_term(schema::term_from_field_text(kExt, "pdf"));
      must(writer.add_document(document(40)), "add a document");
      must(writer.commit(), "commit");
    }
    auto* built = new SmallIndex;
    index::IndexReaderSettings settings;
    settings.index = index;
    settings.reload_mode = index::ReloadPolicy::Manual;
    built->reader.emplace(must(reader::index_reader_build(std::move(settings)), "open the reader"));
    built->searcher.emplace(built->reader->searcher());
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);  // the open files stay readable
    return built;
  }();
  return **small->searcher;
}

bool collectable(Score score) { return !std::isnan(score) && score > std::numeric_limits<Score>::lowest(); }

void run(const Query& query) {
  const reader::Searcher& s = searcher();
  const std::string debug = query.debug();
  auto count = query.count(s);
  auto weight = query.weight(s, true);
  if (!count || !weight) return;
  // Every match, with its score, through each segment's plain walk.
  std::uint64_t matches = 0, kept = 0;
  for (std::uint32_t ord = 0; ord < s.segment_readers().size(); ++ord) {
    const reader::SegmentReader& segment = s.segment_reader(ord);
    auto walked = (*weight)->for_each(segment, [&](DocId doc, Score score) {
      if (segment.is_deleted(doc)) return;
      ++matches;
      if (collectable(score)) ++kept;
    });
    if (!walked) return;
  }
  if (matches != *count) broken(debug + ": count " + std::to_string(*count) + ", walked " + std::to_string(matches));
  auto hits = s.search(query, collector::TopScoreCollector::with_limit(kLimit));
  if (!hits) broken(debug + ": the walk ran but the search failed: " + hits.error().debug());
  if (hits->size() != kept) {
    broken(debug + ": " + std::to_string(hits->size()) + " hits, " + std::to_string(kept) + " collectable matches");
  }
  for (const collector::ScoredAddress& hit : *hits) {
    auto explanation = query.explain(s, hit.address);
    if (!explanation) broken(debug + ": a hit cannot be explained: " + explanation.error().debug());
    if (explanation->value() != hit.score) {
      broken(debug + ": explanation " + std::to_string(explanation->value()) + " for score " + std::to_string(hit.score));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tessera::fuzz::FuzzInput in(data, size);
  if (auto query = parser().parse(in.rest_text())) {
    (void)(*query)->debug();
    run(**query);
  }
  return 0;
}
