// Indexing speed of the file index store:
//  - name-only documents through quick_add_document, batches of 100 from four
//    threads on the store's writer and one commit at the end, over the entries of
//    this machine's installed files (/usr): names per second with the commit,
//    the commit's own time and the index bytes per document;
//  - full documents through add_document_with_content over the text files of the
//    installed packages' documentation (/usr/share/doc): documents per second and
//    MB/s of text read.
// Corpus sizes: TROVIA_BENCH_NAMES (default 200 000; the goal is stated for
// 1 000 000) and TROVIA_BENCH_TEXT_FILES (default 2 000).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "src/idx_store/content_extraction/read_file_content.h"
#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/open_index.h"
#include "src/utils/paths.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace trovia::idx_store;
using Clock = std::chrono::steady_clock;

// Unset, zero, negative and non-numeric values all give the fallback. Parsing stops at the first
// character that is not a digit, so "200'000" is read as 200.
std::size_t size_from_env(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const long long value = std::atoll(text);
  return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

// Entries of the tree under `root`, in walk order, until `limit`.
template <typename Keep>
std::vector<FileEntry> walk(const fs::path& root, std::size_t limit, Keep keep) {
  std::vector<FileEntry> out;
  std::error_code ec;
  // With the error code, a root that cannot be opened yields the end iterator instead of an
  // exception. The result is then empty, which the benchmarks report as a skip.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  // The limit counts the entries kept, not those visited, so a strict filter may walk the whole
  // tree.
  for (; it != end && out.size() < limit; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    // is_directory follows links, so the second test is needed to enter a link to a directory as a
    // plain entry. The walk does not descend into such links either.
    const bool is_dir = it->is_directory(ec) && !it->is_symlink(ec);
    FileEntry entry{it->path().filename().string(), it->path().string(), is_dir, ""};
    if (!is_dir) entry.ext = std::string(trovia::utils::path_extension(entry.name));
    // The filter runs once the extension is filled in, because documentation_files decides by it.
    if (keep(entry, *it)) out.push_back(std::move(entry));
  }
  return out;
}

const std::vector<FileEntry>& installed_names() {
  // Built on the first call and kept, so the walk happens once, before any timed loop, and every
  // run of the benchmark gets the same names.
  static const std::vector<FileEntry> names = [] {
    const std::size_t wanted = size_from_env("TROVIA_BENCH_NAMES", 200'000);
    std::vector<FileEntry> found = walk("/usr", wanted, [](const FileEntry&, const fs::directory_entry&) { return true; });
    // A smaller tree is walked again under other folder names until the size is reached.
    const std::size_t distinct = found.size();
    // If 80 000 entries are found and 200 000 wanted, round 1 adds 80 000 under /copy1 and round 2
    // stops after 40 000 under /copy2. The prefix keeps all paths distinct, and the test of
    // distinct prevents an endless loop when nothing was found.
    for (std::size_t round = 1; distinct > 0 && found.size() < wanted; ++round) {
      for (std::size_t i = 0; i < distinct && found.size() < wanted; ++i) {
        FileEntry copy = found[i];
        copy.path = "/copy" + std::to_string(round) + copy.path;
        found.push_back(std::move(copy));
      }
    }
    return found;
  }();
  return names;
}

const std::vector<FileEntry>& documentation_files() {
  static const std::vector<FileEntry> files = [] {
    const std::size_t wanted = size_from_env("TROVIA_BENCH_TEXT_FILES", 2'000);
    return walk("/usr/share/doc", wanted, [](const FileEntry& e, const fs::directory_entry& d) {
      std::error_code ec;
      if (e.is_dir || !d.is_regular_file(ec)) return false;
      // What the store reads as text: a listed extension or a marker in the name.
      std::string lower = e.name;
      // Only the marker search uses the lowered name. The cast to unsigned char matters for UTF-8
      // names, as std::tolower is undefined for negative values.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (auto ext : trovia::idx_store::content_extraction::PLAIN_TEXT_EXTENSIONS)
        if (e.ext == ext) return true;
      for (auto marker : trovia::idx_store::content_extraction::PLAIN_TEXT_NAME_MARKERS)
        if (lower.find(marker) != std::string::npos) return true;
      return false;
    });
  }();
  return files;
}

// Never sleeps, whatever length is asked for, so no pacing delay enters the timings.
class EndAtOnce final : public CommitPacer {
 public:
  bool pause(std::chrono::milliseconds) override { return false; }
};

// A fresh store in a folder of its own, removed with it.
struct BenchStore {
  // The settings folder is static and outlives every store, and the variable is set before the
  // index is opened. If opening fails, store stays null and the caller must test it.
  explicit BenchStore(std::string_view prefix) : dir(prefix) {
    static tessera::testing::TempDir app_data("trovia-bench-appdata");
    ::setenv("LOCALAPPDATA", app_data.str().c_str(), 1);
    StoreOptions options;
    options.pacer = std::make_shared<EndAtOnce>();
    options.request_reindex = [] {};
    if (auto opened = open_or_create_index(dir.sub("idx"), options)) store = std::move(*opened);
  }
  // Declared before store so that it is destroyed after it: the index is closed before its folder
  // is removed.
  tessera::testing::TempDir dir;
  std::unique_ptr<IndexStore> store;
};

// Adds up only the files directly in the folder, not those in subfolders; a missing folder gives
// 0.
std::uint64_t folder_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  return total;
}

void BM_QuickAddNames(benchmark::State& state) {
  const std::vector<FileEntry>& names = installed_names();
  if (names.empty()) {
    state.SkipWithError("no entries under /usr");
    return;
  }
  constexpr std::size_t kBatch = 100;
  constexpr int kThreads = 4;
  // Each pass overwrites these, so the counters describe the last pass and not an average.
  double add_s = 0, commit_s = 0, bytes_per_doc = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BenchStore bench("trovia-bench-names");
    auto& store = bench.store;
    if (!store) {
      state.SkipWithError("cannot open the store");
      return;
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // The shared counter hands every thread a range of its own without a lock. With 250 names
        // the ranges start at 0, 100 and 200, the last is cut to 50 names, and a thread that draws
        // 300 or more stops.
        for (std::size_t from; (from = next.fetch_add(kBatch)) < names.size();) {
          const std::size_t to = std::min(names.size(), from + kBatch);
          quick_add_document(*store, std::vector<FileEntry>(names.begin() + from, names.begin() + to));
        }
      });
    }
    // All threads must be done before the commit, or names added later would be missing from it
    // and from the size per document.
    for (auto& t : threads) t.join();
    const auto added = Clock::now();
    commit_index(*store);
    const auto committed = Clock::now();
    add_s = std::chrono::duration<double>(added - start).count();
    commit_s = std::chrono::duration<double>(committed - added).count();
    state.PauseTiming();
    // Measured after the commit and while the store is still open, with the timer paused.
    bytes_per_doc = static_cast<double>(folder_bytes(bench.dir.path() / "idx")) / static_cast<double>(names.size());
    store.reset();
    state.ResumeTiming();
  }
  state.counters["names"] = static_cast<double>(names.size());
  // The commit counts as part of the work: 200 000 names added in 4 s and committed in 1 s give 40
  // 000 per second.
  state.counters["names_per_s"] = static_cast<double>(names.size()) / (add_s + commit_s);
  state.counters["commit_s"] = commit_s;
  state.counters["index_bytes_per_doc"] = bytes_per_doc;
}
BENCHMARK(BM_QuickAddNames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddWithContent(benchmark::State& state) {
  const std::vector<FileEntry>& files = documentation_files();
  if (files.empty()) {
    state.SkipWithError("no text files under /usr/share/doc");
    return;
  }
  std::uint64_t text_bytes = 0;
  std::error_code ec;
  for (const FileEntry& f : files) {
    const auto size = fs::file_size(f.path, ec);
    // Larger files are still indexed below but add nothing to the MB/s figure, nor do files whose
    // size cannot be read.
    if (!ec && size <= 262144) text_bytes += size;
  }
  // This flag lies outside the store made for each pass, so it is set once here and the run does
  // not depend on its earlier value.
  REINDEXING.store(false);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BenchStore bench("trovia-bench-text");
    auto& store = bench.store;
    if (!store) {
      state.SkipWithError("cannot open the store");
      return;
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    // Documents are added one by one from this thread, unlike the names above, and the single
    // commit falls within the measured time.
    for (const FileEntry& f : files) add_document_with_content(*store, f.name, f.path, false, f.ext);
    commit_index(*store);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["docs_per_s"] = static_cast<double>(files.size()) / seconds;
  // Megabytes are decimal here: 50 000 000 bytes in 4 s give 12.5.
  state.counters["text_MB_per_s"] = static_cast<double>(text_bytes) / 1e6 / seconds;
}
BENCHMARK(BM_AddWithContent)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
