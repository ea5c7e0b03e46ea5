// tessera_bench run on the small committed corpora: its one JSON object has every
// key, counts that agree with the corpus and the queries, timings in order, hits
// for the queries drawn from the corpus and none for the words no document holds.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "tessera/json/json.h"
#include "tests/support/temp_dir.h"

namespace {

namespace json = tessera::json;
const std::filesystem::path kCorpus = std::filesystem::path(TROVIA_SOURCE_DIR) / "bench/tessera_bench/corpus";

// `status` stays -1 when the command could not be started or was ended by a signal, so it cannot
// be mistaken for the 0 or 1 the tests expect.
struct BenchRun {
  int status = -1;
  std::string out;
};

// `args` reaches the shell unquoted, so callers must pass words that need no quoting.
BenchRun run_bench(const std::string& args) {
  BenchRun run;
  // Joining stderr to stdout lets the tests search error messages in `out`. It also means that a
  // successful run must print nothing but its JSON, as the whole of `out` is parsed.
  const std::string command = std::string(TESSERA_BENCH_EXE) + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // The output has been read to its end by now, so the child is not cut off while writing. pclose
  // gives a wait status, not an exit code, hence the decoding.
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Parses one JSON value per line. A line that does not parse fails the test but is left out of the
// result, so later counts come out smaller too.
std::vector<json::Value> json_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<json::Value> values;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto v = json::parse(line);
    EXPECT_TRUE(v.has_value()) << file << ": " << line;
    if (v) values.push_back(std::move(*v));
  }
  return values;
}

// Sums the regular files at every depth, so an index nested inside `folder` is counted with it.
std::uint64_t folder_bytes(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

// Brings the three number kinds to one double, so a check need not care whether a figure was
// parsed as whole or fractional. Whole numbers stay exact up to 2^53.
double number(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::U64:
      return static_cast<double>(v.as_u64());
    case json::Kind::I64:
      return static_cast<double>(v.as_i64());
    case json::Kind::F64:
      return v.as_f64();
    default:
      ADD_FAILURE() << "not a number: " << json::to_string(v);
      return -1;
  }
}

// A lacking key is recorded as a failure without ending the test; the static `missing` outlives
// the call, so a reference to it can be returned.
const json::Value& member(const json::Value& object, std::string_view key) {
  static const json::Value missing;
  const json::Value* v = object.find(key);
  EXPECT_NE(v, nullptr) << "no key " << key << " in " << json::to_string(object);
  return v != nullptr ? *v : missing;
}

// Checks one class's (or band's) figures against the queries of the file it was run on.
void check_timings(const json::Value& t, std::uint64_t queries, std::uint64_t absent, std::uint64_t rounds,
                   const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(number(member(t, "queries")), queries);
  // Each query is timed once per round: 5 queries over 2 rounds make 10 timed runs.
  EXPECT_EQ(number(member(t, "timed_runs")), queries * rounds);
  const double p50 = number(member(t, "p50_us")), p95 = number(member(t, "p95_us")),
               p99 = number(member(t, "p99_us")), mean = number(member(t, "mean_us"));
  EXPECT_GT(p50, 0);
  EXPECT_LE(p50, p95);
  EXPECT_LE(p95, p99);
  // The mean is not held between the percentiles, because a few slow runs can lift it above them:
  // 199 runs of 1 us and one of 1000 us have a mean of about 6 us but a p99 of 1 us.
  EXPECT_GT(mean, 0);
  // This counts queries, not runs, so it does not grow with the rounds. Equality checks both ways:
  // the absent queries find nothing and the others find something.
  EXPECT_EQ(number(member(t, "zero_hit_queries")), absent);
  const double mean_results = number(member(t, "mean_results"));
  // A group made up of absent queries must average exactly 0; in a mixed group the queries that do
  // find something lift the mean above 0.
  if (absent == queries) {
    EXPECT_EQ(mean_results, 0);
  } else {
    EXPECT_GT(mean_results, 0);
    EXPECT_LE(mean_results, 20);
  }
}

// Expected figures are worked out from the corpus and query files on each run, so those files can
// change without new numbers here, as long as every class listed in a row keeps at least one
// "absent" query.
TEST(TesseraBench, SmallCorporaGiveOneSaneJsonObject) {
  struct Row {
    std::string corpus;
    std::string queries;
    std::string more_args;
    std::vector<std::string> classes;  // the classes the output must hold
  };
  const std::vector<Row> rows = {
      {"text.jsonl", "text_queries.jsonl", "--rounds 2", {"and", "or", "phrase", "single"}},
      {"names.jsonl", "names_queries.jsonl", "--rounds 2", {"name"}},
      {"text.jsonl", "text_queries.jsonl", "--rounds 1 --classes phrase,single", {"phrase", "single"}},
      {"text.jsonl", "text_queries.jsonl", "--rounds 1 --options cjk --classes single,or", {"or", "single"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.corpus + " " + row.more_args);
    // Created inside the loop so that each row starts with a fresh work folder; the bench refuses
    // one that already holds files.
    tessera::testing::TempDir tmp("tessera-bench-test");
    const auto work = tmp.path() / "index";
    const BenchRun run = run_bench(fmt::format("--corpus {} --queries {} --work {} --label small {}",
                                          (kCorpus / row.corpus).string(), (kCorpus / row.queries).string(),
                                          work.string(), row.more_args));
    ASSERT_EQ(run.status, 0) << run.out;
    auto parsed = json::parse(run.out);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string() << "\n" << run.out;
    const json::Value& out = *parsed;

    const auto docs = json_lines(kCorpus / row.corpus);
    EXPECT_EQ(member(out, "engine").str(), "tessera");
    EXPECT_FALSE(member(out, "version").str().empty());
    EXPECT_EQ(member(out, "corpus").str(), "small");
    EXPECT_TRUE(member(out, "options").is_string());
    EXPECT_EQ(number(member(out, "docs")), docs.size());
    std::uint64_t input_bytes = 0;
    for (const auto& d : docs) {
      const json::Value* content = d.find("content");
      // A document counts its name plus its content, or its path when it has no content: name "a"
      // with content "x" gives 2 bytes, name "b" with only path "/b" gives 3.
      input_bytes += d.find("name")->str().size() + (content ? content : d.find("path"))->str().size();
    }
    EXPECT_EQ(number(member(out, "input_bytes")), input_bytes);
    const double seconds = number(member(out, "index_seconds"));
    EXPECT_GT(seconds, 0);
    // The rate is recomputed from the printed seconds, so it is compared within one part in a
    // million: 1000 documents per second may differ by 0.001.
    EXPECT_NEAR(number(member(out, "docs_per_s")), docs.size() / seconds, docs.size() / seconds * 1e-6);
    EXPECT_NEAR(number(member(out, "mb_per_s")), input_bytes / 1e6 / seconds, input_bytes / 1e6 / seconds * 1e-6);
    // Under cjk the engine's own figures come from a second index in a folder of its own.
    const bool cjk = row.more_args.find("cjk") != std::string::npos;
    const auto plain_folder = work / "without-normalisation";
    EXPECT_EQ(std::filesystem::exists(plain_folder), cjk);
    // The second index lies inside the work folder, so its bytes are taken off here; they are
    // checked by themselves further down.
    EXPECT_EQ(number(member(out, "index_bytes")),
              folder_bytes(work) - (cjk ? folder_bytes(plain_folder) : 0));
    // Read from the output, so the timed runs below are held to the number of rounds the bench
    // itself reports.
    const std::uint64_t rounds = static_cast<std::uint64_t>(number(member(out, "rounds")));
    EXPECT_GE(rounds, 1u);
    ASSERT_TRUE(member(out, "extra").is_object());

    // The figures each class and band must show, from the queries file.
    std::map<std::string, std::map<std::string, std::uint64_t>> per_band;
    for (const auto& q : json_lines(kCorpus / row.queries)) {
      const std::string& klass = q.find("class")->str();
      // The query file may hold classes that `--classes` leaves out of this row; they must not
      // enter the expected counts.
      if (std::find(row.classes.begin(), row.classes.end(), klass) != row.classes.end()) {
        ++per_band[klass][q.find("band")->str()];
      }
    }
    const json::Value& classes = member(out, "queries");
    ASSERT_TRUE(classes.is_object());
    // The equal size here and the lookup of each class in the loop below together show that the
    // output holds exactly the classes of the row.
    EXPECT_EQ(classes.members().size(), row.classes.size());
    const json::Value& bands = member(member(out, "extra"), "bands");
    for (const auto& klass : row.classes) {
      // Checked before `per_band[klass]["absent"]` is read below, since operator[] would quietly
      // insert a zero for a lacking band.
      ASSERT_TRUE(per_band[klass].count("absent")) << klass << " has no query that must find nothing";
      std::uint64_t total = 0;
      for (const auto& [band, n] : per_band[klass]) {
        total += n;
        check_timings(member(member(bands, klass), band), n, band == "absent" ? n : 0, rounds, klass + "/" + band);
      }
      // The class figures must cover all its bands: bands of 5 queries and 3 absent ones make 8
      // queries, 3 of them without hits.
      check_timings(member(classes, klass), total, per_band[klass]["absent"], rounds, klass);
    }

    // The normalisation's one token per distinct word is said, and the single-word
    // queries run again without it: the same counts, hits and misses.
    const json::Value& extra = member(out, "extra");
    EXPECT_EQ(extra.find("normalisation") != nullptr, cjk);
    EXPECT_EQ(extra.find("without_normalisation") != nullptr, cjk);
    if (!cjk) continue;
    EXPECT_NE(member(extra, "normalisation").str().find("each distinct token of a text once"), std::string::npos);
    const json::Value& plain = member(extra, "without_normalisation");
    EXPECT_EQ(member(plain, "analyzer").str(), "default");
    EXPECT_GT(number(member(plain, "index_seconds")), 0);
    EXPECT_EQ(number(member(plain, "index_bytes")), folder_bytes(plain_folder));
    const json::Value& plain_classes = member(plain, "queries");
    ASSERT_TRUE(plain_classes.is_object());
    // The cjk row asks for "single" and "or", but only the single-word queries are run again, so
    // one class is expected.
    EXPECT_EQ(plain_classes.members().size(), 1u);
    std::uint64_t singles = 0;
    for (const auto& [band, n] : per_band["single"]) {
      singles += n;
      check_timings(member(member(member(plain, "bands"), "single"), band), n, band == "absent" ? n : 0, rounds,
                    "without normalisation single/" + band);
    }
    check_timings(member(plain_classes, "single"), singles, per_band["single"]["absent"], rounds,
                  "without normalisation single");
  }
}

TEST(TesseraBench, BadInputIsRefusedWithItsPlace) {
  tessera::testing::TempDir tmp("tessera-bench-test");
  {
    std::ofstream bad(tmp.path() / "bad.jsonl");
    bad << R"({"path": "/a", "name": "a", "content": "x"})" << "\n" << R"({"path": "/b", "name": 3})" << "\n";
  }
  const std::string queries = (kCorpus / "text_queries.jsonl").string();
  struct Row {
    std::string args;
    std::string says;
  };
  // The last three rows use the same bad corpus yet expect a complaint about the arguments. The
  // fourth also names a work folder that already holds bad.jsonl, and still the message must be
  // about the rounds.
  const std::vector<Row> rows = {
      {"--corpus " + tmp.sub("bad.jsonl") + " --queries " + queries + " --work " + tmp.sub("w1") + " --label x",
       "line 2: \"name\" must be a string"},
      {"--corpus " + tmp.sub("bad.jsonl") + " --queries " + queries + " --work " + tmp.sub("w2"), "usage:"},
      {"--corpus " + tmp.sub("bad.jsonl") + " --queries " + queries + " --work " + tmp.sub("w3") +
           " --label x --classes single,fuzzy",
       "unknown query class \"fuzzy\""},
      {"--corpus " + tmp.sub("bad.jsonl") + " --queries " + queries + " --work " + tmp.path().string() +
           " --label x --rounds 0",
       "--rounds needs a whole number"},
  };
  for (const Row& row : rows) {
    const BenchRun run = run_bench(row.args);
    EXPECT_EQ(run.status, 1) << row.args << "\n" << run.out;
    EXPECT_NE(run.out.find(row.says), std::string::npos) << run.out;
  }
  // A work folder that holds files is not overwritten.
  std::filesystem::create_directories(tmp.path() / "w4");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the bench starts.
  std::ofstream(tmp.path() / "w4" / "keep") << "mine";
  // Corpus, queries and label are all in order here, which leaves the filled work folder as the
  // reason for the refusal.
  const BenchRun run = run_bench("--corpus " + (kCorpus / "text.jsonl").string() + " --queries " + queries + " --work " +
                            tmp.sub("w4") + " --label x");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("must be empty"), std::string::npos) << run.out;
}

}  // namespace
