// Indexing beside SQLite FTS5, on this machine's own files, both sides in one
// run and on one core.
//
// BM_NamesBesideFts5/N: the first N entries under /usr as the file index's
// name-only documents (name, path, folder flag, extension, empty content),
// through an index writer with one indexing thread and one final commit;
// beside them an fts5 table of the two columns name and path, filled in one
// transaction. BM_TextBesideFts5/MB: the text files of /usr/share/common-licenses,
// /usr/share/doc and /usr/share/man (gzip ones decompressed), taken from the
// three in turn up to MB megabytes, as documents of a path and a content field,
// both stored and the content indexed with positions; beside them an fts5 table
// of the columns path and content.
//
// Every iteration times the engine and FTS5 on a quiet machine, then both again
// while a memory-heavy load runs on the other cores the benchmark may use (its
// affinity mask less the core it measures on, which is its first). Times are
// the CPU time of the process's threads, less the load's own: programs that
// share the measured core do not count, while waits for memory (what the load
// causes) do. Counters, medians over the iterations:
//   engine_per_s, fts5_per_s   documents (names) or bytes (text) per CPU second, quiet
//   speedup                    engine_per_s / fts5_per_s
//   engine_kept, fts5_kept     each side's speed under load / its quiet speed
//   *_wall                     the same ratios by the wall clock (a quiet machine's figure)
//   load_cpus                  the cores the load ran on (0: no loaded runs)
#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>

#include <atomic>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/local_files.h"
#include "bench/support/paired.h"
#include "bench/support/pin_core.h"
#include "bench/tessera/indexer/bench_docs.h"
#include "tessera/indexer/index_writer.h"
#include "tessera/json/json.h"

namespace {

using namespace tessera;
using trovia_bench::median;

constexpr std::size_t kWriterBudget = 64'000'000;

// The CPU time of the load's threads so far, in seconds; subtracted from the
// process's by cpu_now().
std::atomic<std::uint64_t> load_cpu_ns{0};

double clock_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The process's CPU time less the load's.
double cpu_now() {
  return clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - static_cast<double>(load_cpu_ns.load()) * 1e-9;
}

// One run's time, by the wall clock and in CPU time.
struct Span {
  double wall = 0;
  double cpu = 0;
};

class SpanTimer {
 public:
  Span stop() const { return {clock_seconds(CLOCK_MONOTONIC) - wall_, cpu_now() - cpu_}; }

 private:
  double wall_ = clock_seconds(CLOCK_MONOTONIC);
  double cpu_ = cpu_now();
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---------------------------------------------------------------------------
// The material.

struct NameEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::string ext;
};

const std::vector<NameEntry>& name_entries(std::size_t count) {
  static std::vector<NameEntry> entries;
  if (entries.size() >= count) return entries;
  std::vector<std::filesystem::directory_entry> walked;
  trovia_bench::walk("/usr", walked, count);
  entries.clear();
  for (const auto& e : walked) {
    std::error_code ec;
    NameEntry entry;
    entry.name = e.path().filename().string();
    entry.path = e.path().string();
    entry.is_dir = e.is_directory(ec) && !e.is_symlink(ec);
    if (!entry.is_dir && e.path().has_extension()) entry.ext = e.path().extension().string().substr(1);
    entries.push_back(std::move(entry));
  }
  return entries;
}

struct TextEntry {
  std::string path;
  std::string text;
};

struct TextCorpus {
  std::vector<TextEntry> docs;
  std::size_t bytes = 0;
};

// Files of the three folders in turn (one of each, then the next of each), so
// that licences, documentation and manual pages all take part at any size.
const TextCorpus& text_corpus(std::size_t max_bytes) {
  static TextCorpus corpus;
  static std::size_t made_for = 0;
  if (made_for == max_bytes) return corpus;
  corpus = {};
  made_for = max_bytes;
  const char* roots[] = {"/usr/share/common-licenses", "/usr/share/doc", "/usr/share/man"};
  std::vector<std::vector<std::filesystem::directory_entry>> files(3);
  for (int r = 0; r < 3; ++r) trovia_bench::walk(roots[r], files[r]);
  std::vector<std::size_t> next(3, 0);
  for (bool more = true; more && corpus.bytes < max_bytes;) {
    more = false;
    for (int r = 0; r < 3 && corpus.bytes < max_bytes; ++r) {
      while (next[r] < files[r].size()) {
        const auto& entry = files[r][next[r]++];
        std::error_code ec;
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        auto text = trovia_bench::read_text_file(entry.path());
        if (!text || text->empty() || text->find('\0') != std::string::npos || !json::is_valid_utf8(*text)) continue;
        corpus.bytes += text->size();
        corpus.docs.push_back({entry.path().string(), std::move(*text)});
        more = true;
        break;
      }
    }
  }
  return corpus;
}

// ---------------------------------------------------------------------------
// The engine's side: documents built, added and committed, all timed.

schema::Schema text_schema() {
  const schema::TextOptions stored{schema::TextFieldIndexing{schema::IndexRecordOption::Position, true, "default"},
                                   true};
  schema::SchemaBuilder b;
  (void)b.append_text_field("path", stored);
  (void)b.append_text_field("content", stored);
  return std::move(b).finish();
}

template <typename AddAll>
Span engine_seconds(schema::Schema schema, AddAll&& add_all) {
  tessera::testing::TempDir dir{"tessera-fts5-bench"};
  auto index = index::create_index_in_dir(dir.path(), std::move(schema));
  if (!index) std::abort();
  const SpanTimer timer;
  auto writer = indexer::index_writer_for_budget(*index, 1, kWriterBudget);
  if (!writer) std::abort();
  add_all(*writer);
  if (!writer->commit()) std::abort();
  return timer.stop();
}

Span engine_names(const std::vector<NameEntry>& entries, std::size_t count) {
  return engine_seconds(index::testing::file_index_schema(), [&](indexer::IndexWriter& writer) {
    for (std::size_t i = 0; i < count; ++i) {
      const NameEntry& e = entries[i];
      schema::Document doc;
      doc.add_text(schema::Field(0), e.name);
      doc.add_bytes(schema::Field(1), bytes_of(e.path));
      doc.add_bytes(schema::Field(2), bytes_of(e.is_dir ? "1" : "0"));
      doc.add_text(schema::Field(3), e.is_dir ? std::string() : e.ext);
      doc.add_text(schema::Field(4), std::string());
      doc.add_text(schema::Field(5), std::string());
      if (!writer.add_document(std::move(doc))) std::abort();
    }
  });
}

Span engine_text(const TextCorpus& corpus) {
  return engine_seconds(text_schema(), [&](indexer::IndexWriter& writer) {
    for (const TextEntry& e : corpus.docs) {
      schema::Document doc;
      doc.add_text(schema::Field(0), e.path);
      doc.add_text(schema::Field(1), e.text);
      if (!writer.add_document(std::move(doc))) std::abort();
    }
  });
}

// ---------------------------------------------------------------------------
// FTS5's side: a database file in a fresh folder, default settings, one
// transaction, one prepared statement.

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

template <typename BindAll>
Span fts5_seconds(const char* create, const char* insert, BindAll&& bind_all) {
  tessera::testing::TempDir dir{"tessera-fts5-bench"};
  const SpanTimer timer;
  sqlite3* db = nullptr;
  if (sqlite3_open(dir.sub("fts5.db").c_str(), &db) != SQLITE_OK) std::abort();
  exec(db, create);
  exec(db, "BEGIN");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, insert, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  bind_all([&](std::string_view a, std::string_view b) {
    sqlite3_bind_text(stmt, 1, a.data(), static_cast<int>(a.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
    sqlite3_reset(stmt);
  });
  sqlite3_finalize(stmt);
  exec(db, "COMMIT");
  sqlite3_close(db);
  return timer.stop();
}

Span fts5_names(const std::vector<NameEntry>& entries, std::size_t count) {
  return fts5_seconds("CREATE VIRTUAL TABLE files USING fts5(name, path)", "INSERT INTO files VALUES (?, ?)",
                      [&](auto insert) {
                        for (std::size_t i = 0; i < count; ++i) insert(entries[i].name, entries[i].path);
                      });
}

Span fts5_text(const TextCorpus& corpus) {
  return fts5_seconds("CREATE VIRTUAL TABLE docs USING fts5(path, content)", "INSERT INTO docs VALUES (?, ?)",
                      [&](auto insert) {
                        for (const TextEntry& e : corpus.docs) insert(e.path, e.text);
                      });
}

// ---------------------------------------------------------------------------
// The load: one thread per other core, each pinned there, updating random
// cache lines of a buffer far larger than the caches, so that it competes for
// the shared cache and memory bandwidth rather than for the measured core.

class MemoryLoad {
 public:
  explicit MemoryLoad(const std::vector<int>& cpus) {
    for (int cpu : cpus) {
      threads_.emplace_back([this, cpu] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        constexpr std::size_t kWords = (std::size_t{128} << 20) / sizeof(std::uint64_t);
        std::vector<std::uint64_t> buffer(kWords, 1);
        std::uint64_t x = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(cpu);
        // This thread's CPU time goes into load_cpu_ns as it accrues.
        std::uint64_t counted = thread_cpu_ns();
        ready_.fetch_add(1);
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int i = 0; i < 4096; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            buffer[(x >> 8) % kWords & ~std::size_t{7}] += x;
          }
          const std::uint64_t now = thread_cpu_ns();
          load_cpu_ns.fetch_add(now - counted);
          counted = now;
        }
        sink_.fetch_add(buffer[x % kWords]);
      });
    }
    while (ready_.load() < static_cast<int>(threads_.size())) std::this_thread::yield();
  }
  ~MemoryLoad() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }
  MemoryLoad(const MemoryLoad&) = delete;
  MemoryLoad& operator=(const MemoryLoad&) = delete;

 private:
  static std::uint64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> ready_{0};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// Speeds (units per second) by the wall clock and by CPU time.
struct Speeds {
  std::vector<double> wall, cpu;
  void add(double units, Span span) {
    wall.push_back(units / span.wall);
    cpu.push_back(units / span.cpu);
  }
};

// Quiet engine, quiet FTS5, then both under load, every iteration; `units` is
// what one run indexes (documents or bytes).
template <typename Engine, typename Fts5>
void run_beside_fts5(benchmark::State& state, double units, Engine engine, Fts5 fts5) {
  const std::vector<int> load_cpus = trovia_bench::pin_to_first_core();
  Speeds engine_quiet, fts5_quiet, engine_loaded, fts5_loaded;
  for (auto _ : state) {
    engine_quiet.add(units, engine());
    fts5_quiet.add(units, fts5());
    if (load_cpus.empty()) continue;
    MemoryLoad load(load_cpus);
    engine_loaded.add(units, engine());
    fts5_loaded.add(units, fts5());
  }
  const double e = median(engine_quiet.cpu);
  const double f = median(fts5_quiet.cpu);
  state.counters["engine_per_s"] = e;
  state.counters["fts5_per_s"] = f;
  state.counters["speedup"] = e / f;
  state.counters["speedup_wall"] = median(engine_quiet.wall) / median(fts5_quiet.wall);
  state.counters["load_cpus"] = static_cast<double>(load_cpus.size());
  if (!load_cpus.empty()) {
    state.counters["engine_kept"] = median(engine_loaded.cpu) / e;
    state.counters["fts5_kept"] = median(fts5_loaded.cpu) / f;
    state.counters["engine_kept_wall"] = median(engine_loaded.wall) / median(engine_quiet.wall);
    state.counters["fts5_kept_wall"] = median(fts5_loaded.wall) / median(fts5_quiet.wall);
  }
}

void BM_NamesBesideFts5(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<NameEntry>& entries = name_entries(count);
  const std::size_t n = std::min(count, entries.size());
  run_beside_fts5(state, static_cast<double>(n), [&] { return engine_names(entries, n); },
                  [&] { return fts5_names(entries, n); });
  state.counters["docs"] = static_cast<double>(n);
}
BENCHMARK(BM_NamesBesideFts5)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextBesideFts5(benchmark::State& state) {
  const TextCorpus& corpus = text_corpus(static_cast<std::size_t>(state.range(0)) << 20);
  run_beside_fts5(state, static_cast<double>(corpus.bytes), [&] { return engine_text(corpus); },
                  [&] { return fts5_text(corpus); });
  state.counters["docs"] = static_cast<double>(corpus.docs.size());
  state.counters["MB"] = static_cast<double>(corpus.bytes) / 1e6;
}
BENCHMARK(BM_TextBesideFts5)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
