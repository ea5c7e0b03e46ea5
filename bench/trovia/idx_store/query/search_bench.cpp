// Search latency, from the call to the finished JSON, with a warm cache.
//
// Names: an index of name documents built from the entries of this machine's
// installed files (/usr walked in order, its tree repeated under r0, r1, ...
// until the count is reached, as empty files so that every hit's metadata
// exists; every 16th file name starts with a word of the
// Chinese segmenter's dictionary). TROVIA_BENCH_NAME_DOCS sets the count
// (default 50 000; the stated figures use 1 000 000). search_paginated runs
// page 1 of 20 with max_search_results 100, as the search page asks; beside it,
// in the same iterations, plocate answers the same words from its own database
// of the same tree (its process start included), with -i and -l 20.
// Counters: p50_us and p99_us of our search, locate_p50_us and locate_p99_us.
//
// Content: the text corpus of bench/tessera_bench/corpus/text.jsonl written as
// files and indexed with their text; search_content(word, 50) over its single
// word queries.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/support/bench_store.h"
#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/query/search_content.h"
#include "src/idx_store/query/search_paginated.h"
#include "src/idx_store/utils/file_view.h"
#include "tessera/json/reader.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using trovia::idx_store::FileEntry;
using trovia::idx_store::IndexStore;

std::unique_ptr<IndexStore> open_store(const std::string& folder) {
  auto store = trovia_bench::open_bench_store(folder);
  if (!store) {
    fmt::print(stderr, "cannot open the benchmark index: {}\n", store.error().message());
    std::exit(1);
  }
  return std::move(*store);
}

std::size_t name_doc_count() {
  const char* text = std::getenv("TROVIA_BENCH_NAME_DOCS");
  return text != nullptr ? std::max<std::size_t>(1, std::strtoull(text, nullptr, 10)) : 50'000;
}

// A handful of words of the segmenter's dictionary, for the Chinese names.
std::vector<std::string> chinese_words() {
  return {"文件", "项目", "报告", "会议", "计划", "数据", "测试", "图片", "音乐", "文档", "设计", "财务"};
}

struct NamesCorpus {
  tessera::testing::TempDir dir{"trovia-bench-names"};
  std::unique_ptr<IndexStore> store;
  std::string locate_db;
  std::size_t docs = 0;

  NamesCorpus() {
    ::setenv("LOCALAPPDATA", dir.sub("settings").c_str(), 1);
    const std::size_t wanted = name_doc_count();
    std::vector<std::pair<fs::path, bool>> entries;  // relative to /usr
    std::error_code ec;
    for (fs::recursive_directory_iterator it("/usr", fs::directory_options::skip_permission_denied, ec), end;
         it != end && entries.size() < wanted; it.increment(ec)) {
      if (ec) break;
      const auto status = it->symlink_status(ec);
      if (ec || fs::is_symlink(status) || !it->path().filename().string().size()) continue;
      entries.emplace_back(fs::relative(it->path(), "/usr"), fs::is_directory(status));
    }
    const auto words = chinese_words();
    const fs::path tree = dir.path() / "tree";
    std::vector<FileEntry> batch;
    store = open_store(dir.sub("idx"));
    for (std::size_t root = 0; docs < wanted && !entries.empty(); ++root) {
      for (std::size_t i = 0; i < entries.size() && docs < wanted; ++i) {
        fs::path rel = entries[i].first;
        const bool is_dir = entries[i].second;
        if (!is_dir && i % 16 == 0)
          rel.replace_filename(words[i / 16 % words.size()] + "_" + rel.filename().string());
        const fs::path path = tree / fmt::format("r{}", root) / rel;
        if (is_dir) {
          fs::create_directories(path, ec);
        } else {
          fs::create_directories(path.parent_path(), ec);
          int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
          if (fd >= 0) ::close(fd);
        }
        batch.push_back(trovia_bench::name_entry(path, is_dir));
        ++docs;
        if (batch.size() == 10'000) trovia::idx_store::quick_add_document(*store, std::exchange(batch, {}));
      }
    }
    trovia::idx_store::quick_add_document(*store, std::move(batch));
    trovia::idx_store::commit_index(*store);

    locate_db = dir.sub("locate.db");
    const std::string command = fmt::format(
        "updatedb --database-root '{}' --output '{}' --prunepaths '' --prunefs '' --prune-bind-mounts no "
        "--require-visibility no",
        tree.string(), locate_db);
    if (std::system(command.c_str()) != 0) locate_db.clear();
  }
};

// Built on first use and destroyed at exit, which removes its folder (a million
// files at full size).
NamesCorpus& names_corpus() {
  static NamesCorpus corpus;
  return corpus;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// plocate's answer for the same words, its process start included.
double locate_micros(const std::string& db, const std::vector<std::string>& words) {
  std::vector<std::string> args = {"plocate", "-d", db, "-i", "-l", "20"};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "plocate", &actions, nullptr, argv.data(), environ) != 0) return 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double us = micros_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return us;
}

void BM_SearchPaginated(benchmark::State& state, std::string keyword, std::vector<std::string> locate_words) {
  NamesCorpus& corpus = names_corpus();
  std::vector<double> ours, theirs;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = trovia::idx_store::query::search_paginated(
        *corpus.store, {.kw = keyword, .page_no = 1, .page_size = 20}, 100);
    std::string json = trovia::idx_store::utils::serialize_paged_search_result(std::move(result));
    ours.push_back(micros_since(start));
    bytes = json.size();
    benchmark::DoNotOptimize(json);
    if (!corpus.locate_db.empty() && !locate_words.empty()) theirs.push_back(locate_micros(corpus.locate_db, locate_words));
  }
  state.counters["docs"] = static_cast<double>(corpus.docs);
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.counters["p50_us"] = percentile(ours, 0.50);
  state.counters["p99_us"] = percentile(ours, 0.99);
  state.counters["locate_p50_us"] = percentile(theirs, 0.50);
  state.counters["locate_p99_us"] = percentile(theirs, 0.99);
}
BENCHMARK_CAPTURE(BM_SearchPaginated, one_word, std::string("python"), std::vector<std::string>{"python"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPaginated, one_word_rare, std::string("zlib"), std::vector<std::string>{"zlib"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPaginated, two_words, std::string("python test"),
                  std::vector<std::string>{"python", "test"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPaginated, chinese, std::string("报告"), std::vector<std::string>{"报告"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPaginated, blank, std::string(""), std::vector<std::string>{})
    ->Unit(benchmark::kMillisecond);

struct ContentCorpus {
  tessera::testing::TempDir dir{"trovia-bench-content"};
  std::unique_ptr<IndexStore> store;
  std::vector<std::string> queries;

  ContentCorpus() {
    ::setenv("LOCALAPPDATA", dir.sub("settings").c_str(), 1);
    store = open_store(dir.sub("idx"));
    const std::string corpus = std::string(TROVIA_SOURCE_DIR) + "/bench/tessera_bench/corpus/";
    std::ifstream text(corpus + "text.jsonl");
    std::string line;
    for (std::size_t n = 0; std::getline(text, line); ++n) {
      auto doc = tessera::json::parse(line);
      if (!doc || doc->find("content") == nullptr) continue;
      const std::string name = fmt::format("doc_{}.txt", n);
      std::ofstream(dir.sub(name), std::ios::binary) << doc->find("content")->str();
      trovia::idx_store::add_document_with_content(*store, name, dir.sub(name), false, "txt");
    }
    trovia::idx_store::commit_index(*store);
    std::ifstream query_file(corpus + "text_queries.jsonl");
    while (std::getline(query_file, line)) {
      auto q = tessera::json::parse(line);
      if (!q || q->find("class") == nullptr || q->find("class")->str() != "single") continue;
      queries.push_back(q->find("terms")->items().front().str());
    }
  }
};

void BM_SearchContent(benchmark::State& state) {
  static ContentCorpus content;
  ContentCorpus* corpus = &content;
  std::vector<double> times;
  std::size_t i = 0, records = 0;
  for (auto _ : state) {
    const std::string& word = corpus->queries[i++ % corpus->queries.size()];
    const auto start = std::chrono::steady_clock::now();
    auto views = trovia::idx_store::query::search_content(*corpus->store, word, 50);
    times.push_back(micros_since(start));
    records += views.size();
    benchmark::DoNotOptimize(views);
  }
  state.counters["queries"] = static_cast<double>(corpus->queries.size());
  state.counters["records_per_query"] = static_cast<double>(records) / static_cast<double>(std::max<std::size_t>(1, i));
  state.counters["p50_us"] = percentile(times, 0.50);
  state.counters["p99_us"] = percentile(times, 0.99);
}
BENCHMARK(BM_SearchContent)->Unit(benchmark::kMillisecond);

}  // namespace
