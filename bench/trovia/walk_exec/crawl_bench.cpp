// The name crawl and the content thread over real trees of this machine, into
// the index store in a temporary application-data folder, and the whole
// program's first crawl.
//
// BM_NameCrawl: index_drives of one tree (TROVIA_BENCH_CRAWL_ROOT, default
// /usr: the installed files), from the start to the final commit, each
// iteration paired with plocate's updatedb over the same tree (a database of
// its own, made afresh, nothing pruned), one after the other; the counter
// vs_updatedb is the median time of updatedb divided by ours (our speed as a
// share of updatedb's; the goal is at least 0.8), `queued` the rows the crawl
// left in the content queue; with content indexing on (content:1, the files of
// a kind whose text is read) and off (content:0).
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
// BM_FirstCrawlOfTheProgram: the built program (TROVIA_BENCH_APP, default the one
// built with this benchmark) under the X display named by DISPLAY (skipped
// without one), content indexing off, its drive the crawl root
// (TROVIA_DRIVE_ROOTS), fresh data folders, paired with `updatedb -l 0` over
// the same root: the time from the start of indexing (the indexing run opening
// its content queue) to 100 % as a multiple of updatedb's time (ratio_to_updatedb;
// the goal is at most 2), the same from the process start, and the processor
// time of the program and of its web processes during the crawl.
//
// TROVIA_BENCH_ROUNDS sets the pairs of BM_NameCrawl and BM_FirstCrawlOfTheProgram
// (default 1). Run pinned to one core (taskset -c N) so that both sides of a pair
// get the same processor.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/desktop_program.h"
#include "bench/support/paired.h"
#include "src/content_queue/content_queue.h"
#include "src/idx_store/init/index_store_global.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/mod/index_path.h"
#include "src/idx_store/query/search_content.h"
#include "src/kv_store/kv_store.h"
#include "src/platform/environment.h"
#include "src/platform/process.h"
#include "src/user_setting/user_setting.h"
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

std::string setting_text_app() { return setting("TROVIA_BENCH_APP", TROVIA_APP); }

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

int rounds() {
  const int n = std::atoi(setting("TROVIA_BENCH_ROUNDS", "1").c_str());
  return n > 0 ? n : 1;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The wall time of one run of updatedb over `root` with `options`, into a
// database of its own; 0 when it is missing or fails.
double updatedb_seconds(const std::string& root, std::vector<std::string> options) {
  auto program = pf::find_program("updatedb", pf::process_environment());
  if (!program) return 0;
  tessera::testing::TempDir db("trovia-updatedb");
  std::vector<std::string> args = {"-U", root, "-o", db.sub("plocate.db")};
  args.insert(args.end(), options.begin(), options.end());
  auto start = Clock::now();
  auto status = pf::system_launcher().run_and_wait({*program, args, ""});
  if (!status || *status != 0) return 0;
  return seconds_since(start);
}

std::int64_t queued_rows() {
  return we::content_queue_db.with_queue([](trovia::content_queue::ContentQueue* q) -> std::int64_t {
    return q ? trovia::content_queue::queue_count(*q).value_or(-1) : -1;
  });
}

void BM_NameCrawl(benchmark::State& state) {
  (void)app_dir();
  const std::string root = setting("TROVIA_BENCH_CRAWL_ROOT", "/usr");
  std::uint64_t entries = 0;
  bool updatedb_ran = true;
  trovia_bench::run_paired(
      state,
      [&] {
        empty_index();
        tessera::log::ScopedCapture capture(tessera::log::Level::Info);
        const auto start = Clock::now();
        we::CrawlRun run = we::crawl_control().begin();
        const we::CrawlExclusion nothing({}, app_dir().str(), state.range(0) != 0);
        we::index_drives(we::CrawlContext{we::store_index(), run, nothing, false},
                         we::CrawlOptions{.drives = std::vector<std::string>{root}});
        const double ours = seconds_since(start);
        entries = we::store_index().index_document_count();
        // The crawl's own figures: the volume read, then the batches and the commit.
        for (const std::string& m : capture.messages()) {
          if (auto at = m.find("耗时 "); at != std::string::npos && m.starts_with("USN Journal 读取完成"))
            state.counters["read_ms"] = std::atof(m.c_str() + at + std::strlen("耗时 "));
          if (auto at = m.find("耗时 "); at != std::string::npos && m.starts_with("元数据索引完成"))
            state.counters["index_ms"] = std::atof(m.c_str() + at + std::strlen("耗时 "));
        }
        state.counters["queued"] = static_cast<double>(queued_rows());
        return ours * 1e9;
      },
      [&] {
        const double theirs = updatedb_seconds(root, {"-l", "no", "--prunepaths", "", "--prunenames", ""});
        updatedb_ran = updatedb_ran && theirs > 0;
        return theirs * 1e9;
      });
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
  state.counters["entries"] = static_cast<double>(entries);
  if (updatedb_ran && state.counters["figure_ns"] > 0) {
    state.counters["updatedb_s"] = state.counters["baseline_ns"] / 1e9;
    state.counters["vs_updatedb"] = state.counters["baseline_ns"] / state.counters["figure_ns"];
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

// The percent in a walk_progress.json, or nothing while it cannot be read.
std::optional<int> progress_percent(const std::string& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t key = text.find("\"percent\"");
  if (key == std::string::npos) return std::nullopt;
  const std::size_t digits = text.find_first_of("0123456789", key);
  if (digits == std::string::npos) return std::nullopt;
  return std::atoi(text.c_str() + digits);
}

// Processor time in clock ticks of `root`'s descendants (the web processes).
std::uint64_t descendant_ticks(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    const std::vector<std::string> fields = trovia_bench::proc_stat_fields(pid);
    if (fields.size() > 1) parents.emplace_back(pid, static_cast<pid_t>(std::stol(fields[1])));
  }
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == tree[i]) tree.push_back(pid);
  std::uint64_t ticks = 0;
  for (std::size_t i = 1; i < tree.size(); ++i) ticks += trovia_bench::cpu_ticks(tree[i]);
  return ticks;
}

struct ProgramCrawl {
  double from_indexing_s = 0;  // first saved progress to 100 %
  double from_start_s = 0;     // process start to 100 %
  double program_cpu_s = 0;    // the program's processor time, start to 100 %
  double web_cpu_s = 0;        // its web processes' processor time during the crawl
};

// One start of the program on `root` with content indexing off, until its crawl
// reports 100 %; nothing when it fails (`error` says why).
std::optional<ProgramCrawl> program_first_crawl(const std::string& root, std::string& error) {
  tessera::testing::TempDir dir("trovia-first-crawl");
  const std::string data = dir.str() + "/data/com.trovia";
  fs::create_directories(data);
  trovia::user_setting::UserSetting setting = trovia::user_setting::default_user_setting();
  setting.index_file_content = false;
  if (auto saved = trovia::user_setting::save_user_setting_to(setting, data + "/preference.json"); !saved) {
    error = "cannot write the settings file";
    return std::nullopt;
  }
  const std::string progress = data + "/troviacachedata/walk_progress.json";
  const std::string queue = data + "/troviacachedata/" + std::string(trovia::content_queue::kDatabaseFileName);
  const std::vector<std::string> env = trovia_bench::program_env(dir.str(), {"TROVIA_DRIVE_ROOTS=" + root});
  const std::string app = setting_text_app();
  const long hz = ::sysconf(_SC_CLK_TCK);
  const auto start = Clock::now();
  std::atomic<pid_t> pid{-1};
  std::atomic<bool> done{false}, give_up{false};
  std::optional<Clock::time_point> indexing, finished;  // written by the watcher only
  std::uint64_t web_at_indexing = 0, web_at_done = 0, program_at_done = 0;
  // Watches the data folder from the process start on: the indexing run opens
  // its content queue first thing, and the crawl's end writes 100 %.
  std::thread watch([&] {
    while (!give_up && !done) {
      if (!indexing && fs::exists(queue)) {
        indexing = Clock::now();
        if (pid > 0) web_at_indexing = descendant_ticks(pid);
      }
      if (indexing && progress_percent(progress).value_or(0) >= 100) {
        finished = Clock::now();
        if (pid > 0) {
          web_at_done = descendant_ticks(pid);
          program_at_done = trovia_bench::cpu_ticks(pid);
        }
        done = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const pid_t started = trovia_bench::start_shown(app, dir.str(), env, error);
  pid = started;
  if (started > 0 &&
      !trovia_bench::wait_until([&] { return done.load(); }, std::chrono::minutes(30), std::chrono::milliseconds(20)))
    error = "the crawl did not reach 100 %";
  give_up = true;
  watch.join();
  if (started > 0) trovia_bench::stop_program(started);
  if (!error.empty() || !indexing || !finished) return std::nullopt;
  ProgramCrawl r;
  r.from_indexing_s = std::chrono::duration<double>(*finished - *indexing).count();
  r.from_start_s = std::chrono::duration<double>(*finished - start).count();
  r.program_cpu_s = static_cast<double>(program_at_done) / static_cast<double>(hz);
  r.web_cpu_s = static_cast<double>(web_at_done - std::min(web_at_done, web_at_indexing)) / static_cast<double>(hz);
  return r;
}

void BM_FirstCrawlOfTheProgram(benchmark::State& state) {
  if (!trovia_bench::has_display()) {
    state.SkipWithError("no X display (DISPLAY is unset): run under xvfb-run to measure the program's first crawl");
    return;
  }
  std::string root = setting("TROVIA_BENCH_CRAWL_ROOT", "/usr");
  if (!root.ends_with('/')) root += '/';
  std::vector<double> from_indexing, from_start, theirs;
  ProgramCrawl last;
  for (auto _ : state) {
    std::string error;
    auto crawl = program_first_crawl(root, error);
    if (!crawl) {
      state.SkipWithError(error.c_str());
      return;
    }
    last = *crawl;
    from_indexing.push_back(crawl->from_indexing_s);
    from_start.push_back(crawl->from_start_s);
    const double updatedb = updatedb_seconds(root, {"-l", "0"});
    if (updatedb <= 0) {
      state.SkipWithError("updatedb (plocate) is missing or failed");
      return;
    }
    theirs.push_back(updatedb);
    std::printf("  program: %.2f s from the start of indexing to 100 %% (%.2f s from the process start); "
                "updatedb -l 0: %.2f s; processor: program %.2f s, web processes %.2f s during the crawl\n",
                crawl->from_indexing_s, crawl->from_start_s, updatedb, crawl->program_cpu_s, crawl->web_cpu_s);
    std::fflush(stdout);
  }
  const double b = trovia_bench::median(theirs);
  state.counters["program_s"] = trovia_bench::median(from_indexing);
  state.counters["updatedb_s"] = b;
  state.counters["ratio_to_updatedb"] = trovia_bench::median(from_indexing) / b;
  state.counters["ratio_from_process_start"] = trovia_bench::median(from_start) / b;
  state.counters["program_cpu_s"] = last.program_cpu_s;
  state.counters["web_cpu_s"] = last.web_cpu_s;
}

BENCHMARK(BM_NameCrawl)->ArgName("content")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(rounds());
BENCHMARK(BM_ContentThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FirstCrawlOfTheProgram)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(rounds());

}  // namespace
