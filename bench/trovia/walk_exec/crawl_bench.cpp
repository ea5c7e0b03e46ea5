// The name crawl and the content thread over real trees of this machine, into
// the index store in a temporary application-data folder.
//
// BM_NameCrawl: index_drives of one tree (TROVIA_BENCH_CRAWL_ROOT, default
// /usr: the installed files), from the start to the final commit, as entries
// per second; the counter vs_updatedb is the time of plocate's updatedb over the
// same tree (a database of its own, made afresh) divided by ours: at least
// 1/1.5 = 0.67 meets the goal of being no slower than 1.5 times updatedb.
// BM_ContentThread: content indexing of TROVIA_BENCH_CONTENT_ROOT (default
// /usr/share/doc) as the program does it after a crawl: the tree's name index
// and its queue made by index_drives (not timed), then the content thread with
// the program's pacing (no start delay) until the queue is drained, in seconds
// (content_s) and files and bytes per second (the bytes of every queued file,
// whether its kind is read or not). merges_s is how long the merges started
// meanwhile go on after that, segments the count left by then; cpu_s is the CPU
// time of the whole process (every thread) from the start to the merges' end,
// which other programs on the same core change less than the wall time. With
// TROVIA_BENCH_CONTENT_BASELINE_S (an earlier build's content_s) it prints
// vs_baseline, ours over that; with TROVIA_BENCH_CONTENT_HITS it writes the
// content search hits of a fixed set of queries to that file, one "query<TAB>
// path" line each, sorted, so that two builds' results can be compared.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/idx_store/init/index_store_global.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/mod/index_path.h"
#include "src/idx_store/query/search_content.h"
#include "src/kv_store/kv_store.h"
#include "src/platform/environment.h"
#include "src/platform/process.h"
#include "src/utils/paths.h"
#include "src/walk_exec/crawl.h"
#include "src/walk_exec/queue_setup.h"
#include "tessera/indexer/segment_updater.h"
#include "tessera/log/log.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
namespace we = trovia::walk_exec;
namespace pf = trovia::platform;

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// The application-data folder, set before any store is first used.
tessera::testing::TempDir& app_dir() {
  static tessera::testing::TempDir* dir = [] {
    auto* d = new tessera::testing::TempDir("trovia-crawl-bench");
    ::setenv("LOCALAPPDATA", d->str().c_str(), 1);
    return d;
  }();
  return *dir;
}

// An empty index and state store, as after a reindex's cleaning.
void empty_index() {
  std::error_code ec;
  fs::remove_all(trovia::idx_store::index_path(), ec);
  (void)trovia::kv_store::kv_store_clear();
  trovia::idx_store::reload_index(trovia::idx_store::INDEX_STORE.get());
  we::content_queue_db.take_out().reset();
  fs::remove(we::content_queue_db.database_path(), ec);
  we::init_content_queue();
}

double updatedb_seconds(const std::string& root) {
  auto program = pf::find_program("updatedb", pf::process_environment());
  if (!program) return 0;
  tessera::testing::TempDir db("trovia-updatedb");
  auto start = std::chrono::steady_clock::now();
  auto status = pf::system_launcher().run_and_wait(
      {*program, {"-U", root, "-o", db.sub("plocate.db"), "-l", "no", "--prunepaths", "", "--prunenames", ""}, ""});
  if (!status || *status != 0) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NameCrawl(benchmark::State& state) {
  (void)app_dir();
  const std::string root = setting("TROVIA_BENCH_CRAWL_ROOT", "/usr");
  const double theirs = updatedb_seconds(root);
  double ours = 0;
  std::uint64_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    empty_index();
    state.ResumeTiming();
    tessera::log::ScopedCapture capture(tessera::log::Level::Info);
    auto start = std::chrono::steady_clock::now();
    we::CrawlRun run = we::crawl_control().begin();
    const we::CrawlExclusion nothing({}, app_dir().str());
    we::index_drives(we::CrawlContext{we::store_index(), run, nothing, false},
                     we::CrawlOptions{.drives = std::vector<std::string>{root}});
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    entries = we::store_index().index_document_count();
    // The crawl's own figures: the volume read, then the batches and the commit.
    for (const std::string& m : capture.messages()) {
      if (auto at = m.find("耗时 "); at != std::string::npos && m.starts_with("USN Journal 读取完成"))
        state.counters["read_ms"] = std::atof(m.c_str() + at + std::strlen("耗时 "));
      if (auto at = m.find("耗时 "); at != std::string::npos && m.starts_with("元数据索引完成"))
        state.counters["index_ms"] = std::atof(m.c_str() + at + std::strlen("耗时 "));
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
  state.counters["entries"] = static_cast<double>(entries);
  if (theirs > 0) {
    state.counters["updatedb_s"] = theirs;
    state.counters["vs_updatedb"] = theirs / (ours / static_cast<double>(state.iterations()));
  }
}

// Queries of the content comparison: common words, words with accents, CJK,
// and texts with separators the normalisation treats specially.
constexpr std::string_view kContentQueries[] = {
    "license", "copyright",  "gnu general public", "debian", "python", "warranty", "bug", "changelog",
    "café",    "müller",     "über",               "françois", "jürgen", "naïve",  "中文", "日本語",
    "c++",     "at&t",       "utf-8",              "2023",     "x11",    "openssl", "readme", "GPL-2+",
};

// Blocks until no merge of the store's writer runs.
void wait_for_merges() {
  auto& writer = *trovia::idx_store::INDEX_STORE.get().writer;
  const tessera::indexer::MergeOperationInventory merges = [&] {
    auto guard = writer.lock.lock_or_recover();
    return (*guard)->segment_updater().merge_operations();
  }();
  merges.wait_until([](std::size_t live) { return live == 0; });
}

// CPU time of the process so far, every thread's, in seconds.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::size_t segment_count() {
  auto& store = trovia::idx_store::INDEX_STORE.get();
  trovia::idx_store::reload_reader(store);
  return trovia::idx_store::acquire_searcher(store)->segment_readers().size();
}

void write_content_hits(const std::string& file) {
  std::vector<std::string> lines;
  for (std::string_view query : kContentQueries) {
    for (const auto& hit : trovia::idx_store::query::search_content(trovia::idx_store::INDEX_STORE.get(),
                                                                    std::string(query), 1'000'000))
      lines.push_back(fmt::format("{}\t{}", query, hit.abs_path));
  }
  std::sort(lines.begin(), lines.end());
  std::ofstream out(file);
  for (const std::string& line : lines) out << line << '\n';
}

void BM_ContentThread(benchmark::State& state) {
  (void)app_dir();
  const std::string root = setting("TROVIA_BENCH_CONTENT_ROOT", "/usr/share/doc");
  std::uint64_t bytes = 0, files = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end; it != end;
       it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    bytes += it->file_size(ec);
    ++files;
  }
  double content_s = 0, merges_s = 0, cpu_s = 0;
  std::int64_t queued = 0;
  for (auto _ : state) {
    state.PauseTiming();
    empty_index();
    we::CrawlRun run = we::crawl_control().begin();
    const we::CrawlExclusion nothing({}, app_dir().str());
    we::index_drives(we::CrawlContext{we::store_index(), run, nothing, false},
                     we::CrawlOptions{.drives = std::vector<std::string>{root}});
    queued = we::content_queue_db.with_queue([](trovia::content_queue::ContentQueue* queue) -> std::int64_t {
      auto count = queue ? trovia::content_queue::queue_count(*queue) : trovia::content_queue::DbResult<std::int64_t>(0);
      return count ? *count : 0;
    });
    wait_for_merges();
    state.ResumeTiming();
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    we::process_content_queue(we::store_index(), run.share(),
                              we::CrawlOptions{.content_start_delay = std::chrono::milliseconds(0)});
    const auto drained = std::chrono::steady_clock::now();
    content_s += std::chrono::duration<double>(drained - start).count();
    state.PauseTiming();
    wait_for_merges();
    merges_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - drained).count();
    cpu_s += process_cpu_seconds() - cpu_start;
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * queued);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["files"] = static_cast<double>(files);
  state.counters["queued"] = static_cast<double>(queued);
  state.counters["content_s"] = content_s / iterations;
  state.counters["merges_s"] = merges_s / iterations;
  state.counters["cpu_s"] = cpu_s / iterations;
  state.counters["segments"] = static_cast<double>(segment_count());
  if (const double baseline = std::atof(setting("TROVIA_BENCH_CONTENT_BASELINE_S", "0").c_str()); baseline > 0)
    state.counters["vs_baseline"] = content_s / iterations / baseline;
  if (const std::string hits = setting("TROVIA_BENCH_CONTENT_HITS", ""); !hits.empty()) write_content_hits(hits);
}

BENCHMARK(BM_NameCrawl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ContentThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
