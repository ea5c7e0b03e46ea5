// Memory of the desktop program over a day's use, under the X display named by DISPLAY
// (skipped without one). Two benchmarks, each one run of the real program:
//
// BM_SoakWhileFilesChange: the program crawls a tree of a few thousand files, then a
//   script changes it (creates, appends, renames, deletes) while a search is typed into
//   the window every second. It prints the resident memory after the first crawl, at a
//   quarter, half and the whole of the churn (5, 10 and 20 minutes of a 20-minute run)
//   and after an idle spell, with the open descriptors and threads, and at the end
//   whether the index holds exactly the tree's paths.
// BM_IdleAfterFirstCrawl: the program crawls the system's installed files (names and
//   contents) and idles; then it is started again on the same index and idles. It prints
//   both resident sizes and their ratio, and beside them the program's window with WebKit
//   alone (bench/trovia/shell/webkit_window), idle as long: what WebKitGTK takes by itself.
//
// BM_SearchAfterIdleRelease: what the idle release costs the next search. A names
//   index of this machine's /usr entries (TROVIA_BENCH_NAME_DOCS, default 50 000);
//   search_paginated for "python" (page 1 of 20, at most 100 results), warm, then
//   each time right after the release an idle spell makes (store caches renewed,
//   mapped index pages, free heap and the word table's pages given back), each
//   part alone and all of it.
//   Prints the p50s.
//
// The durations are parameters, so that the suite's brief run stays short:
//   TROVIA_SOAK_SECONDS       churn duration (default 40; 1200 is the 20-minute run)
//   TROVIA_SOAK_IDLE_SECONDS  idle spell after the churn (default 10; 60 for the report)
//   TROVIA_SOAK_FILES         files of the tree (default 3000)
//   TROVIA_SOAK_CHANGES       changes per minute (default 300)
//   TROVIA_CRAWL_ROOTS        roots of BM_IdleAfterFirstCrawl, ":"-separated
//                             (default /usr/share/doc/; /usr/ and a home folder for the report)
//   TROVIA_CRAWL_IDLE_SECONDS idle spell before each measure (default 10)
//   TROVIA_BENCH_APP          the program to run (default: the one built with this benchmark)
// Searches are typed with xdotool as real X input; openbox, when installed, manages the
// window so that it can take the focus.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_store.h"
#include "bench/support/desktop_program.h"
#include "bench/trovia/memory/resident_breakdown.h"
#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/background_commit.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/query/search_paginated.h"
#include "src/idx_store/tokenization/segmenter.h"
#include "src/platform/allocator.h"
#include "src/walk_exec/crawl_index.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double env_number(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  return end != text && value > 0 ? value : fallback;
}

std::string env_text(const char* name, std::string fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::string(text) : fallback;
}

std::string program() { return env_text("TROVIA_BENCH_APP", TROVIA_APP); }

// The inotify watches `pid` holds (the watchers' folders).
std::size_t inotify_watch_count(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fdinfo", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream in(it->path());
    std::string line;
    while (std::getline(in, line)) n += line.starts_with("inotify wd:") ? 1 : 0;
  }
  return n;
}

// Waits for the indexing to end: the watchers are in place (the name crawl is over)
// and the process has been idle for a while (the content thread, which starts 5 s
// after the crawl, is done too): under 3 % of a core over 8 s.
bool wait_for_indexing(pid_t pid, std::chrono::seconds limit) {
  if (!trovia_bench::wait_until([&] { return inotify_watch_count(pid) > 0; }, limit, 200ms)) return false;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::uint64_t before = trovia_bench::cpu_ticks(pid);
    std::this_thread::sleep_for(8s);
    if (::kill(pid, 0) != 0) return false;
    if (static_cast<double>(trovia_bench::cpu_ticks(pid) - before) < 0.03 * 8 * static_cast<double>(ticks_per_second))
      return true;
  }
  return false;
}

// A window manager for the display, so that the window takes the focus; -1 without one.
pid_t start_window_manager() {
  if (!fs::exists("/usr/bin/openbox")) return -1;
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = tessera::testing::spawn_program("/usr/bin/openbox", {}, {}, quiet, quiet);
  ::close(quiet);
  std::this_thread::sleep_for(500ms);
  return pid;
}

// Types `word` into the search box of the program's window and presses Enter.
void type_search(const std::string& word) {
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  tessera::testing::wait_exit_status(tessera::testing::spawn_program(
      "/usr/bin/xdotool",
      {"search", "--onlyvisible", "--name", "^Trovia$", "windowactivate", "--sync", "key", "--clearmodifiers", "ctrl+a",
       "type", "--delay", "2", word, "key", "Return"},
      {}, quiet, quiet));
  ::close(quiet);
}

constexpr const char* kWords[] = {"alpha", "report", "notes", "budget", "plan", "draft", "summary", "river"};

void write_file(const fs::path& path, std::string_view text, bool append) {
  std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
  out << text;
}

// The tree the program watches, changed at random (seeded, so every run makes the same
// changes). Files only move between its folders; folders come and go as well.
class Churn {
 public:
  Churn(fs::path root, std::size_t files) : root_(std::move(root)), random_(20260101) {
    const std::size_t folders = std::max<std::size_t>(1, files / 50);
    for (std::size_t f = 0; f < folders; ++f) {
      folders_.push_back(root_ / ("folder-" + std::to_string(f)));
      fs::create_directories(folders_.back());
    }
    for (std::size_t i = 0; i < files; ++i) create();
  }

  // One change: a create, an append, a rename or a delete (a folder now and then).
  void step() {
    const unsigned roll = random_() % 100;
    if (files_.empty() || roll < 30) {
      create();
    } else if (roll < 55) {
      write_file(pick_file(), fmt_line(), true);
    } else if (roll < 75) {
      fs::path& file = pick_file();
      fs::path to = pick_folder() / ("moved-" + std::to_string(serial_++) + ".txt");
      std::error_code ec;
      fs::rename(file, to, ec);
      if (!ec) file = to;
    } else if (roll < 97) {
      const std::size_t at = random_() % files_.size();
      std::error_code ec;
      fs::remove(files_[at], ec);
      files_[at] = files_.back();
      files_.pop_back();
    } else if (roll < 99 || folders_.size() < 2) {
      folders_.push_back(root_ / ("made-" + std::to_string(serial_++)));
      fs::create_directories(folders_.back());
    } else {
      // A whole folder goes, with its files.
      const std::size_t at = random_() % folders_.size();
      const fs::path gone = folders_[at];
      folders_[at] = folders_.back();
      folders_.pop_back();
      std::error_code ec;
      fs::remove_all(gone, ec);
      std::erase_if(files_, [&](const fs::path& p) { return p.parent_path() == gone; });
    }
  }

 private:
  std::string fmt_line() {
    std::string line;
    for (int w = 0; w < 12; ++w) {
      line += kWords[random_() % std::size(kWords)];
      line += ' ';
    }
    line += std::to_string(serial_++);
    line += '\n';
    return line;
  }
  fs::path& pick_file() { return files_[random_() % files_.size()]; }
  const fs::path& pick_folder() { return folders_[random_() % folders_.size()]; }
  void create() {
    files_.push_back(pick_folder() /
                     (std::string(kWords[random_() % std::size(kWords)]) + "-" + std::to_string(serial_++) + ".txt"));
    std::string text;
    for (int l = 0; l < 8; ++l) text += fmt_line();
    write_file(files_.back(), text, false);
  }

  fs::path root_;
  std::mt19937 random_;
  std::vector<fs::path> folders_;
  std::vector<fs::path> files_;
  std::uint64_t serial_ = 0;
};

// Paths the index holds that the tree does not, and the other way round (a path held
// twice counts as one extra).
struct TreeDiff {
  std::size_t tree = 0;
  std::size_t missing = 0;
  std::size_t extra = 0;
  std::vector<std::string> examples;
};

// Opens the index of the stopped program of `dir` and compares its paths below `root`
// with the entries of the tree (the root itself is a drive, not an entry).
TreeDiff compare_index_with_tree(const std::string& dir, const fs::path& root) {
  ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  std::map<std::string, int> counts;
  for (const std::string& path : trovia::walk_exec::store_index().indexed_paths_below(root.string())) {
    if (path != root.string()) ++counts[path];
  }
  TreeDiff diff;
  std::map<std::string, int> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) tree[entry.path().string()] = 0;
  diff.tree = tree.size();
  for (const auto& [path, _] : tree) {
    auto it = counts.find(path);
    if (it == counts.end()) {
      ++diff.missing;
      if (diff.examples.size() < 5) diff.examples.push_back("missing " + path);
    } else if (it->second > 1) {
      diff.extra += static_cast<std::size_t>(it->second - 1);
    }
  }
  for (const auto& [path, n] : counts) {
    if (tree.contains(path)) continue;
    diff.extra += static_cast<std::size_t>(n);
    if (diff.examples.size() < 10) diff.examples.push_back("extra " + path);
  }
  return diff;
}

struct Sample {
  std::string when;
  double rss_mib = 0;
  std::uint64_t descriptors = 0;
  std::uint64_t threads = 0;
};

Sample sample(pid_t pid, std::string when) {
  return Sample{std::move(when), static_cast<double>(trovia_bench::vm_rss_kib(pid)) / 1024.0,
                trovia_bench::open_descriptor_count(pid), trovia_bench::thread_count(pid)};
}

void print(const Sample& s) {
  std::printf("  %-22s rss %8.1f MiB  descriptors %4llu  threads %3llu\n", s.when.c_str(), s.rss_mib,
              static_cast<unsigned long long>(s.descriptors), static_cast<unsigned long long>(s.threads));
  std::fflush(stdout);
}

// The program's own account of its big holders, as it last wrote it at an idle
// spell.
void print_program_account(const std::string& report) {
  std::ifstream in(report);
  std::printf("    the program's account:\n");
  for (std::string line; std::getline(in, line);) std::printf("      %s\n", line.c_str());
  std::fflush(stdout);
}

bool skip_without_display(benchmark::State& state) {
  if (trovia_bench::has_display()) return false;
  state.SkipWithError("no X display (DISPLAY is unset): run under xvfb-run to measure the program's memory");
  return true;
}

void BM_SoakWhileFilesChange(benchmark::State& state) {
  if (skip_without_display(state)) return;
  const double seconds = env_number("TROVIA_SOAK_SECONDS", 40);
  const double idle_seconds = env_number("TROVIA_SOAK_IDLE_SECONDS", 10);
  const auto files = static_cast<std::size_t>(env_number("TROVIA_SOAK_FILES", 3000));
  const double per_minute = env_number("TROVIA_SOAK_CHANGES", 300);
  for (auto _ : state) {
    tessera::testing::TempDir dir("trovia-soak");
    const fs::path root = dir.path() / "tree";
    Churn churn(root, files);
    const pid_t wm = start_window_manager();
    std::string error;
    const pid_t pid = trovia_bench::start_shown(
        program(), dir.str(), trovia_bench::program_env(dir.str(), {"TROVIA_DRIVE_ROOTS=" + root.string() + "/"}),
        error);
    if (pid < 0 || !wait_for_indexing(pid, 600s)) {
      if (pid > 0) trovia_bench::stop_program(pid);
      if (wm > 0) trovia_bench::stop_program(wm);
      state.SkipWithError(pid < 0 ? error.c_str() : "the first crawl did not finish");
      return;
    }
    std::this_thread::sleep_for(5s);
    std::printf("soak: %zu files, %.0f changes a minute, a search a second, %.0f s of changes\n", files, per_minute,
                seconds);
    std::vector<Sample> samples = {sample(pid, "after the first crawl")};
    print(samples.back());

    std::atomic<bool> done{false};
    std::thread searches([&] {
      for (std::size_t n = 0; !done.load(); ++n) {
        const auto next = std::chrono::steady_clock::now() + 1s;
        type_search(kWords[n % std::size(kWords)]);
        std::this_thread::sleep_until(next);
      }
    });
    const auto began = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(60.0 / per_minute);
    const double marks[] = {0.25, 0.5, 1.0};
    std::size_t changes = 0;
    for (const double mark : marks) {
      const auto until = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(seconds * mark));
      while (std::chrono::steady_clock::now() < until) {
        churn.step();
        ++changes;
        std::this_thread::sleep_until(
            began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * changes));
      }
      samples.push_back(sample(pid, fmt::format("after {:.0f} s of changes", seconds * mark)));
      print(samples.back());
    }
    done = true;
    searches.join();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    samples.push_back(sample(pid, fmt::format("after {:.0f} s idle", idle_seconds)));
    print(samples.back());
    trovia_bench::stop_program(pid);
    if (wm > 0) trovia_bench::stop_program(wm);

    const TreeDiff diff = compare_index_with_tree(dir.str(), root);
    std::printf("  index = tree: %s (%zu entries in the tree, %zu missing, %zu extra)\n",
                diff.missing == 0 && diff.extra == 0 ? "yes" : "no", diff.tree, diff.missing, diff.extra);
    for (const std::string& line : diff.examples) std::printf("    %s\n", line.c_str());
    const double first = samples.front().rss_mib;
    std::printf("  memory after the changes / after the first crawl: %.2f (goal at most 1.2)\n",
                samples[samples.size() - 2].rss_mib / first);
    std::fflush(stdout);
    state.counters["rss_first_crawl_MiB"] = first;
    state.counters["rss_end_MiB"] = samples[samples.size() - 2].rss_mib;
    state.counters["rss_idle_MiB"] = samples.back().rss_mib;
    state.counters["changes"] = static_cast<double>(changes);
    state.counters["index_equals_tree"] = diff.missing == 0 && diff.extra == 0 ? 1 : 0;
  }
}
BENCHMARK(BM_SoakWhileFilesChange)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleAfterFirstCrawl(benchmark::State& state) {
  if (skip_without_display(state)) return;
  const std::string roots = env_text("TROVIA_CRAWL_ROOTS", "/usr/share/doc/");
  const auto idle = std::chrono::duration<double>(env_number("TROVIA_CRAWL_IDLE_SECONDS", 10));
  for (auto _ : state) {
    tessera::testing::TempDir dir("trovia-idle");
    const std::string report = dir.str() + "/memory-report";
    const std::vector<std::string> env =
        trovia_bench::program_env(dir.str(), {"TROVIA_DRIVE_ROOTS=" + roots, "TROVIA_MEMORY_REPORT=" + report});
    double rss[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
      std::string error;
      const pid_t pid = trovia_bench::start_shown(program(), dir.str(), env, error);
      const bool indexed = pid > 0 && wait_for_indexing(pid, 7200s);
      if (!indexed) {
        if (pid > 0) trovia_bench::stop_program(pid);
        state.SkipWithError(pid < 0 ? error.c_str() : "the crawl did not finish");
        return;
      }
      std::this_thread::sleep_for(idle);
      const Sample s = sample(pid, run == 0 ? "idle after the crawl" : "idle after a restart");
      print(s);
      trovia_bench::print_breakdown(trovia_bench::resident_breakdown(pid, dir.str() + "/data/"));
      trovia_bench::print_thread_names(pid);
      print_program_account(report);
      rss[run] = s.rss_mib;
      trovia_bench::stop_program(pid);
    }
    std::printf("  roots %s: idle after the crawl / after a restart: %.2f (goal at most 1.25)\n", roots.c_str(),
                rss[0] / rss[1]);
    // What WebKitGTK takes alone in the same window, idle as long: the program's own share
    // is what lies above it.
    tessera::testing::TempDir window_dir("trovia-idle-webkit");
    std::string error;
    const pid_t window = trovia_bench::start_webkit_window(TROVIA_WEBKIT_WINDOW, window_dir.str(), error);
    if (window > 0) {
      std::this_thread::sleep_for(idle);
      const Sample s = sample(window, "the window with WebKit alone");
      print(s);
      trovia_bench::print_breakdown(trovia_bench::resident_breakdown(window, ""));
      trovia_bench::stop_program(window);
      std::printf("  the program above WebKit alone: %.1f MiB after the crawl, %.1f MiB after a restart\n",
                  rss[0] - s.rss_mib, rss[1] - s.rss_mib);
      state.counters["rss_webkit_window_MiB"] = s.rss_mib;
    } else {
      std::printf("  the window with WebKit alone: %s\n", error.c_str());
    }
    std::fflush(stdout);
    state.counters["rss_after_crawl_MiB"] = rss[0];
    state.counters["rss_after_restart_MiB"] = rss[1];
  }
}
BENCHMARK(BM_IdleAfterFirstCrawl)->Iterations(1)->Unit(benchmark::kSecond);

double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_SearchAfterIdleRelease(benchmark::State& state) {
  const auto wanted = static_cast<std::size_t>(env_number("TROVIA_BENCH_NAME_DOCS", 50'000));
  tessera::testing::TempDir dir("trovia-idle-search");
  ::setenv("LOCALAPPDATA", dir.sub("settings").c_str(), 1);
  auto opened = trovia_bench::open_bench_store(dir.sub("idx"));
  if (!opened) {
    state.SkipWithError(opened.error().message().c_str());
    return;
  }
  trovia::idx_store::IndexStore& store = **opened;
  std::vector<trovia::idx_store::FileEntry> batch;
  std::size_t docs = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr", fs::directory_options::skip_permission_denied, ec), end;
       it != end && docs < wanted; it.increment(ec)) {
    if (ec) break;
    const bool is_dir = it->is_directory(ec);
    batch.push_back(trovia_bench::name_entry(it->path(), is_dir));
    ++docs;
    if (batch.size() == 10'000) trovia::idx_store::quick_add_document(store, std::exchange(batch, {}));
  }
  trovia::idx_store::quick_add_document(store, std::move(batch));
  trovia::idx_store::commit_index(store);
  trovia::idx_store::reload_reader(store);
  auto search = [&] {
    const auto start = std::chrono::steady_clock::now();
    auto result = trovia::idx_store::query::search_paginated(store, {.kw = "python", .page_no = 1, .page_size = 20}, 100);
    benchmark::DoNotOptimize(result);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  };
  const auto reader = [&] { return *store.reader->lock_or_recover(); };
  // Each part of the release alone, then all of it.
  const std::pair<const char*, std::function<void()>> parts[] = {
      {"store caches renewed", [&] { (void)reader()->renew_store_caches(); }},
      {"mapped index pages given back", [&] { reader()->index().directory().release_mapped_pages(); }},
      {"free heap given back", [] { trovia::platform::release_free_heap(); }},
      {"word table pages given back", [] { trovia::idx_store::tokenization::Segmenter::release_built_in_pages(); }},
      {"the whole idle release", [&] { trovia::idx_store::release_idle_memory(reader().get()); }},
  };
  std::vector<double> warm, after_release;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) search();
    for (int i = 0; i < 30; ++i) warm.push_back(search());
    std::printf("  %zu names: search p50 warm %.0f us; right after\n", docs, p50(warm));
    for (const auto& [what, release] : parts) {
      after_release.clear();
      for (int i = 0; i < 30; ++i) {
        release();
        after_release.push_back(search());
        search();
      }
      std::printf("    %-30s %8.0f us (%.2f x)\n", what, p50(after_release), p50(after_release) / p50(warm));
    }
  }
  std::fflush(stdout);
  state.counters["docs"] = static_cast<double>(docs);
  state.counters["warm_p50_us"] = p50(warm);
  state.counters["after_release_p50_us"] = p50(after_release);
}
BENCHMARK(BM_SearchAfterIdleRelease)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
