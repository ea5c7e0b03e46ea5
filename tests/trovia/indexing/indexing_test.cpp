// Program starts over a fixture tree, each start a child process of its own
// (the index store, the queue and the state store are process-wide), reporting
// what the index holds afterwards.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/content_queue/content_queue.h"
#include "src/idx_store/init/index_damage.h"
#include "src/idx_store/init/index_store_global.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/indexing/indexing.h"
#include "src/kv_store/kv_store.h"
#include "src/user_setting/user_setting.h"
#include "src/walk_exec/queue_setup.h"
#include "src/walk_exec/state_marks.h"
#include "src/walk_metrics/walk_metrics.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/log/log.h"
#include "tests/support/child_process.h"
#include "tests/support/file_tree.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"
#include "tests/trovia/walk_exec/fixture_tree.h"

namespace fs = std::filesystem;
namespace ix = trovia::indexing;
namespace we = trovia::walk_exec;

namespace {

constexpr std::string_view kModeVariable = "TROVIA_INDEXING_CHILD";
// Words whose documents the report lists (the content search of each); every
// text file of the tree holds "holds".
const std::vector<std::string> kProbeWords = {trovia::testing::fixture_word(7), "budget", "报告", "unreadable", "excluded",
                                              "zebracorn", "holds"};

class RecordedEvents final : public ix::EventEmitter {
 public:
  void emit(std::string_view event, const ix::EventMessage& message) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(event) + " " + ix::event_message_json(message));
    if (event == ix::kReindexCompleted) completed = true;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<bool> completed{false};
};

std::vector<std::string> content_hits(const std::string& word) {
  auto& store = trovia::idx_store::INDEX_STORE.get();
  trovia::idx_store::reload_reader(store);
  auto query = store.content_query_parser.parse(trovia::idx_store::tokenization::normalize_query_text(*store.segmenter, word));
  std::vector<std::string> out;
  if (!query) return out;
  auto lease = trovia::idx_store::acquire_searcher(store);
  auto hits = lease->search(**query, tessera::collector::TopScoreCollector::with_limit(10'000));
  if (!hits) return out;
  for (const auto& hit : *hits) {
    auto doc = lease->doc(hit.address);
    if (!doc) continue;
    const auto* path = doc->get_first(store.path_field)->as_bytes();
    out.emplace_back(path->begin(), path->end());
  }
  return out;
}

// Creates the file `path` (empty): tells the parent that a step was reached.
void signal_parent(const char* path) {
  if (path == nullptr) return;
  std::ofstream(std::string(path) + ".tmp").close();
  fs::rename(std::string(path) + ".tmp", path);
}

// Flips 64 bytes in the middle of every store file of the index folder.
void damage_store_files(const std::string& index_folder) {
  for (const auto& entry : fs::directory_iterator(index_folder)) {
    if (entry.path().extension() != ".store") continue;
    std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    const auto middle = static_cast<std::streamoff>(fs::file_size(entry.path()) / 2);
    std::string bytes(64, '\0');
    file.seekg(middle);
    file.read(bytes.data(), 64);
    for (char& c : bytes) c = static_cast<char>(~c);
    file.seekp(middle);
    file.write(bytes.data(), 64);
  }
}

// Reads every live stored document, as searches read their hits' documents,
// reporting what cannot be read as they do.
void read_every_stored_document(trovia::idx_store::IndexStore& store) {
  auto searcher = trovia::idx_store::acquire_searcher(store);
  const auto& segments = searcher->segment_readers();
  for (std::uint32_t ord = 0; ord < segments.size(); ++ord) {
    for (std::uint32_t doc = 0; doc < segments[ord]->max_doc(); ++doc) {
      if (segments[ord]->is_deleted(doc)) continue;
      const tessera::reader::DocAddress address{ord, doc};
      if (auto stored = searcher->doc(address); !stored)
        trovia::idx_store::note_document_read_failure(address, stored.error());
    }
  }
}

bool logged_now(tessera::log::ScopedCapture& capture, const std::string& line) {
  auto lines = capture.messages();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The child: one program start, then a report of the index to TROVIA_CHILD_OUT.
int run_child(const std::string& mode) {
  tessera::testing::WithoutPermissionOverride unprivileged;
  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  const std::string root = std::getenv("TROVIA_DRIVE_ROOTS");
  if (mode == "metrics") {
    // A second process asking for the progress, as `trovia --invoke walk_metrics` does.
    std::ofstream(std::getenv("TROVIA_CHILD_OUT")) << "W " << trovia::walk_metrics::WALK_METRICS.read()->percent() << "\n";
    return 0;
  }
  if (const char* version = std::getenv("TROVIA_CHILD_VERSION")) we::state_set("version", version);
  // Names only: the content thread then ends as soon as the queue is drained.
  if (std::getenv("TROVIA_CHILD_NAMES_ONLY")) trovia::user_setting::USER_SETTING.write()->index_file_content = false;
  ix::IndexingOptions options;
  const int days = std::atoi(std::getenv("TROVIA_CHILD_DAYS") ? std::getenv("TROVIA_CHILD_DAYS") : "0");
  trovia::utils::FixedClock clock(std::chrono::system_clock::now() + std::chrono::days(days), std::chrono::seconds(0));
  options.clock = &clock;
  const char* content_delay = std::getenv("TROVIA_CHILD_CONTENT_DELAY_MS");
  options.crawl.content_start_delay = std::chrono::milliseconds(content_delay ? std::atoi(content_delay) : 0);
  options.crawl.content_batch_pause = std::chrono::milliseconds(0);
  // "watch" and "serve" start the watchers and wait for their catch-up pass;
  // "serve" then stays until it is killed.
  options.start_watchers = mode == "watch" || mode == "serve";
  options.clean_commit_pause = options.clean_deleted_pause = options.clean_retry_pause = std::chrono::milliseconds(0);
  auto events = std::make_shared<RecordedEvents>();
  if (mode == "reindex_now") {
    // A reindex of a finished index, with the cleaning's own pauses, so that a
    // kill can land in each of its steps.
    ix::IndexingOptions paced = options;
    paced.clean_commit_pause = std::chrono::milliseconds(200);
    paced.clean_deleted_pause = std::chrono::milliseconds(300);
    signal_parent(std::getenv("TROVIA_CHILD_READY"));
    ix::reindex_with_events(events, paced);
    while (!events->completed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } else if (mode == "damage_live") {
    // A start, then bytes of the store files change under the running program;
    // the next read meets them.
    ix::run_indexing(options);
    if (!we::crawl_control().wait_idle(std::chrono::minutes(5))) return 3;
    damage_store_files(trovia::idx_store::INDEX_STORE.get().index_path);
    read_every_stored_document(trovia::idx_store::INDEX_STORE.get());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!logged_now(capture, "重新索引完成") && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } else if (mode == "reindex") {
    // A reindex requested while the first crawl is under way.
    std::thread first([&] { ix::run_indexing(options); });
    while (trovia::walk_metrics::WALK_METRICS.read()->indexed_files() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ix::reindex_with_events(events, options);
    first.join();
    while (!events->completed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } else {
    ix::run_indexing(options);
    signal_parent(std::getenv("TROVIA_CHILD_READY"));
  }
  if (!we::crawl_control().wait_idle(std::chrono::minutes(5))) return 3;
  if (options.start_watchers) {
    auto caught_up = [&] {
      auto lines = capture.messages();
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& m) { return m.starts_with("reconcile " + root + ":"); });
    };
    for (int i = 0; !caught_up(); ++i) {
      if (i == 6'000) return 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (mode == "serve") {
    std::ofstream(std::getenv("TROVIA_CHILD_OUT")) << "ready\n";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::ofstream out(std::getenv("TROVIA_CHILD_OUT"));
  std::map<std::string, int> counts;
  for (const auto& p : we::store_index().indexed_paths_below(root)) ++counts[p];
  for (const auto& [p, n] : counts) out << "P " << n << " " << p << "\n";
  for (const auto& word : kProbeWords)
    for (const auto& p : content_hits(word)) out << "C " << word << " " << p << "\n";
  for (const std::string& key : std::vector<std::string>{"version", "last_index_ts", "walk:stat:" + root, "reindex"})
    out << "K " << key << "=" << we::state_get(key).value_or("(absent)") << "\n";
  out << "Q " << we::content_queue_db.with_queue([](trovia::content_queue::ContentQueue* q) -> std::int64_t {
    return q ? trovia::content_queue::queue_count(*q).value_or(-1) : -2;
  }) << "\n";
  out << "W " << trovia::walk_metrics::WALK_METRICS.read()->percent() << "\n";
  for (const auto& line : events->lines) out << "E " << line << "\n";
  for (const auto& m : capture.messages()) out << "L " << m << "\n";
  return out ? 0 : 4;
}

// Child mode starts once every process-wide object of the program exists, as
// the test run begins.
class ChildMode final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* mode = std::getenv(kModeVariable.data())) ::_exit(run_child(mode));
  }
};
[[maybe_unused]] ::testing::Environment* const kChildMode = ::testing::AddGlobalTestEnvironment(new ChildMode);

struct Report {
  std::map<std::string, int> paths;
  std::map<std::string, std::set<std::string>> hits;
  std::map<std::string, std::string> keys;
  int percent = -1;
  std::int64_t queued = -3;
  std::vector<std::string> events;
  std::vector<std::string> log;
  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
};

Report parse_report(const std::string& file) {
  Report r;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2) continue;
    std::string rest = line.substr(2);
    switch (line[0]) {
      case 'P': {
        std::size_t blank = rest.find(' ');
        r.paths[rest.substr(blank + 1)] = std::stoi(rest.substr(0, blank));
        break;
      }
      case 'C': {
        std::size_t blank = rest.find(' ');
        r.hits[rest.substr(0, blank)].insert(rest.substr(blank + 1));
        break;
      }
      case 'K': {
        std::size_t eq = rest.find('=');
        r.keys[rest.substr(0, eq)] = rest.substr(eq + 1);
        break;
      }
      case 'W': r.percent = std::stoi(rest); break;
      case 'Q': r.queued = std::stoll(rest); break;
      case 'E': r.events.push_back(rest); break;
      case 'L': r.log.push_back(rest); break;
    }
  }
  return r;
}

class IndexingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts the program several times over this tree; under
    // ThreadSanitizer, many times slower, a smaller tree keeps its shape.
    tree_ = trovia::testing::make_fixture_tree(dir_.sub("tree"), tessera::testing::kThreadSanitizer ? 200 : 1'000);
    trovia::user_setting::UserSetting setting = trovia::user_setting::default_user_setting();
    for (const auto& e : tree_.exclusions) setting.exclude_index_path.push_back(e);
    fs::create_directories(app_ + "/com.trovia");
    ASSERT_TRUE(trovia::user_setting::save_user_setting_to(setting, app_ + "/com.trovia/preference.json"));
  }
  void TearDown() override { trovia::testing::unlock_fixture_tree(tree_); }

  std::vector<std::string> child_env(const std::string& mode, int days, const std::vector<std::string>& more = {}) {
    std::vector<std::string> env = {std::string(kModeVariable) + "=" + mode, "LOCALAPPDATA=" + app_,
                                    "TROVIA_DRIVE_ROOTS=" + root(), "TROVIA_CHILD_OUT=" + out_,
                                    "TROVIA_CHILD_DAYS=" + std::to_string(days)};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  Report start(const std::string& mode = "start", int days = 0, const std::vector<std::string>& more = {}) {
    fs::remove(out_);
    pid_t pid = tessera::testing::spawn_program("/proc/self/exe", {}, child_env(mode, days, more));
    EXPECT_EQ(tessera::testing::wait_exit_status(pid), 0);
    return parse_report(out_);
  }
  // A start that the test kills: spawned with TROVIA_CHILD_READY, which the child
  // creates when it reaches its step; killed `after` that.
  void kill_after_ready(const std::string& mode, std::chrono::milliseconds after, const std::vector<std::string>& more) {
    const std::string ready = dir_.sub("ready");
    fs::remove(ready);
    std::vector<std::string> env = more;
    env.push_back("TROVIA_CHILD_READY=" + ready);
    pid_t pid = tessera::testing::spawn_program("/proc/self/exe", {}, child_env(mode, 0, env));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(fs::exists(ready)) << mode << " never got ready";
    std::this_thread::sleep_for(after);
    ::kill(pid, SIGKILL);
    tessera::testing::wait_exit_status(pid);
  }
  // What every start must leave: each path of the tree once, the words of every
  // text file, and nothing left in the content queue.
  void expect_index_equals_tree(const Report& r) {
    EXPECT_EQ(r.paths, once(tree_.kept));
    auto holds = r.hits.find("holds");
    EXPECT_EQ(holds == r.hits.end() ? std::set<std::string>() : holds->second, tree_.text_files);
    EXPECT_EQ(r.queued, 0);
  }
  bool logged_starting(const Report& r, std::string_view head) const {
    return std::any_of(r.log.begin(), r.log.end(), [&](const std::string& m) { return m.starts_with(head); });
  }
  std::string cache() const { return app_ + "/com.trovia/troviacachedata"; }
  std::string root() const { return tree_.root + "/"; }
  std::map<std::string, int> once(const std::set<std::string>& paths) const {
    std::map<std::string, int> out;
    for (const auto& p : paths) out[p] = 1;
    return out;
  }

  tessera::testing::TempDir dir_{"trovia-indexing"};
  std::string app_ = dir_.sub("app");
  std::string out_ = dir_.sub("report.txt");
  trovia::testing::FixtureTree tree_;
};

TEST_F(IndexingRun, FirstStartIndexesTheTreeSecondCrawlsNothingAMonthLaterSeesChanges) {
  Report first = start();
  EXPECT_EQ(first.paths, once(tree_.kept));
  EXPECT_EQ(first.hits[trovia::testing::fixture_word(7)], (std::set<std::string>{tree_.root + "/docs/d0/note7.txt"}));
  EXPECT_EQ(first.hits["budget"], (std::set<std::string>{tree_.root + "/office/plan.docx"}));
  EXPECT_EQ(first.hits["报告"].size(), 20u);
  EXPECT_TRUE(first.hits["unreadable"].empty());
  EXPECT_TRUE(first.hits["excluded"].empty());
  EXPECT_EQ(first.percent, 100);
  EXPECT_EQ(first.keys["version"], "0.6.1");
  EXPECT_EQ(first.keys["walk:stat:" + root()], "1");
  EXPECT_NE(first.keys["last_index_ts"], "(absent)");
  EXPECT_TRUE(first.logged("init version 0.6.1"));

  Report second = start();
  EXPECT_TRUE(second.logged("need reindex: false"));
  EXPECT_FALSE(second.logged("开始全量索引..."));
  EXPECT_EQ(second.paths, first.paths);
  // Another process asking for the progress of the finished index.
  EXPECT_EQ(start("metrics").percent, 100);
  EXPECT_EQ(second.hits[trovia::testing::fixture_word(7)], first.hits[trovia::testing::fixture_word(7)]);

  // While the program was closed: one file made, one removed.
  trovia::testing::write_file(tree_.root + "/docs/made_while_closed.txt", "made later");
  fs::remove(tree_.root + "/docs/d0/note1.txt");
  Report later = start("start", 31);
  EXPECT_TRUE(later.logged("need reindex: true"));
  std::set<std::string> expected = tree_.kept;
  expected.erase(tree_.root + "/docs/d0/note1.txt");
  expected.insert(tree_.root + "/docs/made_while_closed.txt");
  EXPECT_EQ(later.paths, once(expected));
  EXPECT_EQ(later.hits[trovia::testing::fixture_word(7)], first.hits[trovia::testing::fixture_word(7)]);
}

TEST_F(IndexingRun, UnknownVersionCleansAndTheReopenedIndexGrows) {
  Report first = start();
  ASSERT_EQ(first.paths, once(tree_.kept));
  Report cleaned = start("start", 0, {"TROVIA_CHILD_VERSION=0.5.9"});
  EXPECT_TRUE(cleaned.logged("clean old version cachedata"));
  EXPECT_EQ(cleaned.paths, once(tree_.kept));
  EXPECT_EQ(cleaned.hits["budget"], first.hits["budget"]);
  EXPECT_EQ(cleaned.keys["version"], "0.6.1");
}

// A start killed at a seeded moment of its crawl: the next start completes it
// and every path has exactly one document.
TEST_F(IndexingRun, StartKilledDuringTheCrawlIsCompletedByTheNext) {
  tessera::testing::make_file_tree(tree_.root + "/bulk", tessera::testing::kThreadSanitizer ? 1'000 : 4'000, 40);
  std::set<std::string> expected = tree_.kept;
  for (const auto& [path, is_dir] : tessera::testing::filesystem_walk(tree_.root + "/bulk")) expected.insert(path);
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    fs::remove_all(app_ + "/com.trovia/troviacachedata");
    std::mt19937 random(seed);
    std::vector<int> kills(1 + seed % 2);
    for (int& k : kills) k = std::uniform_int_distribution<int>(100, 1'500)(random);
    for (int after_ms : kills) {
      pid_t pid = tessera::testing::spawn_program("/proc/self/exe", {}, child_env("start", 0, {"TROVIA_CHILD_NAMES_ONLY=1"}));
      std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
      ::kill(pid, SIGKILL);
      tessera::testing::wait_exit_status(pid);
    }
    Report next = start("start", 0, {"TROVIA_CHILD_NAMES_ONLY=1"});
    EXPECT_EQ(next.paths, once(expected));
  }
}

// Made, renamed, moved, written and deleted while the program was not running:
// the next start crawls nothing (no month has passed) and its watcher's
// catch-up pass finds every change.
TEST_F(IndexingRun, ChangesWhileStoppedAreFoundAtTheNextStartWithoutACrawl) {
  Report first = start("watch");
  ASSERT_EQ(first.paths, once(tree_.kept));
  const std::string r = tree_.root;
  std::set<std::string> expected = tree_.kept;
  auto made = [&](const std::string& rel, const std::string& text) {
    trovia::testing::write_file(r + "/" + rel, text);
    expected.insert(r + "/" + rel);
  };
  auto renamed = [&](const std::string& from, const std::string& to) {
    fs::rename(r + "/" + from, r + "/" + to);
    std::set<std::string> moved;
    for (const std::string& p : expected)
      if (p == r + "/" + from || p.starts_with(r + "/" + from + "/")) moved.insert(p);
    for (const std::string& p : moved) {
      expected.erase(p);
      expected.insert(r + "/" + to + p.substr(r.size() + 1 + from.size()));
    }
  };
  made("docs/made_while_closed.txt", "a zebracorn note");
  fs::create_directories(r + "/newdir/deeper");
  expected.insert(r + "/newdir");
  expected.insert(r + "/newdir/deeper");
  made("newdir/deeper/n.txt", "");
  renamed("docs/d0/note1.txt", "docs/d0/note1-renamed.txt");
  renamed("docs/d1", "office/d1-moved");
  fs::remove(r + "/docs/d0/note2.txt");
  expected.erase(r + "/docs/d0/note2.txt");
  fs::remove_all(r + "/build");
  expected.erase(r + "/build");
  expected.erase(r + "/build/keep.o");
  // Written in place: its folder's time does not change, its own does.
  std::ofstream(r + "/中文资料/季度报告3.txt", std::ios::app) << " zebracorn";

  Report next = start("watch");
  EXPECT_TRUE(next.logged("need reindex: false"));
  EXPECT_FALSE(next.logged("开始全量索引..."));
  EXPECT_EQ(next.paths, once(expected));
  EXPECT_EQ(next.hits["zebracorn"],
            (std::set<std::string>{r + "/docs/made_while_closed.txt", r + "/中文资料/季度报告3.txt"}));
  // Unchanged files keep their contents.
  EXPECT_EQ(next.hits[trovia::testing::fixture_word(7)], first.hits[trovia::testing::fixture_word(7)]);
}

// A running program killed at seeded moments while its watcher is busy with a
// stream of changes: the next start's index equals the tree.
TEST_F(IndexingRun, KillDuringWatcherUpdatesLosesNothingAfterTheNextStart) {
  const std::vector<std::string> names_only = {"TROVIA_CHILD_NAMES_ONLY=1"};
  const std::string churn = tree_.root + "/churn";
  fs::create_directories(churn);
  std::set<std::string> first = tree_.kept;
  first.insert(churn);
  ASSERT_EQ(start("watch", 0, names_only).paths, once(first));
  std::vector<std::string> files;
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    fs::remove(out_);
    pid_t pid = tessera::testing::spawn_program("/proc/self/exe", {}, child_env("serve", 0, names_only));
    for (int i = 0; !fs::exists(out_); ++i) {
      ASSERT_LT(i, 6'000) << "the program did not come up";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::mt19937 random(seed);
    const auto kill_at = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 1'500)(random));
    for (int n = 0; std::chrono::steady_clock::now() < kill_at; ++n) {
      const std::string name = fmt::format("{}/s{}-{}", churn, seed, n);
      switch (files.empty() ? 0 : random() % 4) {
        case 0:
          if (n % 10 == 0) {
            fs::create_directories(name + "-dir/inner");
            trovia::testing::write_file(name + "-dir/inner/f.txt", "x");
          } else {
            trovia::testing::write_file(name + ".txt", "x");
            files.push_back(name + ".txt");
          }
          break;
        case 1: {
          const std::size_t i = random() % files.size();
          fs::rename(files[i], name + "-renamed.txt");
          files[i] = name + "-renamed.txt";
          break;
        }
        case 2: {
          const std::size_t i = random() % files.size();
          fs::remove(files[i]);
          files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
        default: std::ofstream(files[random() % files.size()], std::ios::app) << "y"; break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    tessera::testing::wait_exit_status(pid);
  }
  std::set<std::string> expected = tree_.kept;
  for (const auto& [path, is_dir] : tessera::testing::filesystem_walk(churn)) expected.insert(path);
  Report next = start("watch", 0, names_only);
  EXPECT_TRUE(next.logged("need reindex: false"));
  EXPECT_EQ(next.paths, once(expected));
}

TEST_F(IndexingRun, ReindexDuringTheCrawlStopsItAndRebuildsOnce) {
  Report r = start("reindex");
  EXPECT_EQ(r.events, (std::vector<std::string>{"reindex_started {\"message\":\"重新索引已开始\"}",
                                                "index_cleared {\"message\":\"索引已清理，请更新状态\"}",
                                                "reindex_completed {\"message\":\"重新索引已完成\"}"}));
  EXPECT_EQ(r.paths, once(tree_.kept));
  EXPECT_EQ(r.hits[trovia::testing::fixture_word(7)], (std::set<std::string>{tree_.root + "/docs/d0/note7.txt"}));
  EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(),
                          [](const std::string& m) { return m.starts_with("✅ 索引任务已成功停止（等待 "); }));
}

// A start killed once its crawl was done, before or while its content thread
// read the queued files: the next start reads what is left, whether or not a
// crawl is due. A queue file damaged meanwhile is moved aside at that start,
// and its lost files are queued again by a crawl.
TEST_F(IndexingRun, ContentLeftByAKilledStartIsReadByTheNext) {
  enum class QueueDamage { None, NotADatabase, Inside };
  struct Case {
    const char* what;
    int content_delay_ms;
    int kill_after_ms;
    QueueDamage damage;
  };
  std::mt19937 random(65);
  auto seeded = [&] { return std::uniform_int_distribution<int>(0, 400)(random); };
  const std::vector<Case> cases = {
      {"killed while the content thread waits", 600'000, 0, QueueDamage::None},
      {"killed while contents are read", 0, seeded(), QueueDamage::None},
      {"queue file that is not a database", 600'000, 0, QueueDamage::NotADatabase},
      {"queue file damaged inside", 600'000, 0, QueueDamage::Inside},
  };
  const std::string queue = cache() + "/content_queue.db";
  // What a start killed while its content thread waits leaves: made by the
  // first case that needs it, copied for the others.
  const std::string killed_waiting = dir_.sub("killed-while-waiting");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache());
    const bool waits = c.content_delay_ms == 600'000 && c.kill_after_ms == 0;
    if (waits && fs::exists(killed_waiting)) {
      fs::copy(killed_waiting, cache(), fs::copy_options::recursive);
    } else {
      kill_after_ready("start", std::chrono::milliseconds(c.kill_after_ms),
                       {"TROVIA_CHILD_CONTENT_DELAY_MS=" + std::to_string(c.content_delay_ms)});
      if (waits) fs::copy(cache(), killed_waiting, fs::copy_options::recursive);
    }
    if (c.damage != QueueDamage::None) {
      // The rows the kill left in the write-ahead log are folded into the file
      // first, so that the damage is not hidden behind them.
      { auto folded = trovia::content_queue::ContentQueue::open(queue); }
      std::fstream file(queue, std::ios::in | std::ios::out | std::ios::binary);
      if (c.damage == QueueDamage::NotADatabase) {
        file << std::string(8192, 'x');
      } else {
        file.seekp(4096);  // past the schema page: the table's own pages
        file << std::string(4 * 4096, '\xa5');
      }
    }
    Report next = start();
    expect_index_equals_tree(next);
    if (c.damage == QueueDamage::None) {
      EXPECT_TRUE(next.logged("need reindex: false"));
      EXPECT_FALSE(next.logged("开始全量索引..."));
    } else {
      EXPECT_TRUE(fs::exists(queue + ".damaged"));
    }
  }
}

// A reindex killed at a seeded moment of each of its steps (before the
// cleaning, between emptying the index folder and clearing the state store,
// after the cleaning, during its crawl): the next start finishes it.
TEST_F(IndexingRun, ReindexKilledAtAnyStepIsFinishedByTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(expect_index_equals_tree(start()));
  std::mt19937 random(65);
  // Moments after the reindex began; its cleaning pauses 200 ms after the
  // commit and 300 ms after emptying the folder.
  const std::vector<std::pair<int, int>> steps = {{0, 150}, {260, 450}, {550, 900}, {900, 2'500}};
  for (const auto& [from, to] : steps) {
    const int after = std::uniform_int_distribution<int>(from, to)(random);
    SCOPED_TRACE(after);
    kill_after_ready("reindex_now", std::chrono::milliseconds(after), {});
    Report next = start();
    expect_index_equals_tree(next);
    EXPECT_EQ(next.keys["reindex"], "(absent)");
  }
}

// Damage of the index found at a start, or later while the program reads it:
// logged, rebuilt, and crawled again in the same session.
TEST_F(IndexingRun, DamagedIndexIsRebuiltAndRefilledInTheSameSession) {
  const std::string idx = cache() + "/idx";
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string mode;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"meta.json deleted", [&] { fs::remove(idx + "/meta.json"); }, "start", "索引元数据缺失: "},
      {"meta.json unreadable", [&] { trovia::testing::write_file(idx + "/meta.json", "{\"segments\": ["); }, "start",
       "打开现有索引失败: "},
      {"64 bytes flipped in the stores", [&] { damage_store_files(idx); }, "start", "索引文件校验失败: "},
      {"stores damaged while running", [] {}, "damage_live", "索引已损坏（"},
  };
  ASSERT_NO_FATAL_FAILURE(expect_index_equals_tree(start()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    Report next = start(c.mode);
    EXPECT_TRUE(logged_starting(next, c.logged));
    expect_index_equals_tree(next);
    EXPECT_EQ(next.keys["reindex"], "(absent)");
  }
}

TEST(CrawlDue, ThirtyDayRule) {
  const std::uint64_t now = 1'800'000'000;
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true},
      {std::to_string(now - 2'592'000), false},
      {std::to_string(now - 2'592'001), true},
      {std::to_string(now + 1), true},
      {std::to_string(now), false},
      {"", true},
      {"12x", true},
      {"-5", true},
  };
  for (const auto& [value, due] : cases) EXPECT_EQ(ix::crawl_due(value, now), due) << value.value_or("(absent)");
}

TEST(EventMessage, CompactJsonWithOneKey) {
  EXPECT_EQ(ix::event_message_json({"重新索引已开始"}), "{\"message\":\"重新索引已开始\"}");
  EXPECT_EQ(ix::event_message_json({""}), "{\"message\":\"\"}");
  EXPECT_EQ(ix::event_message_json({"a \"q\"\n"}), "{\"message\":\"a \\\"q\\\"\\n\"}");
}

}  // namespace
