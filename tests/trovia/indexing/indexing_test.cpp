// Program starts over a fixture tree, each start a child process of its own
// (the index store, the queue and the state store are process-wide), reporting
// what the index holds afterwards.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/idx_store/init/index_store_global.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/indexing/indexing.h"
#include "src/kv_store/kv_store.h"
#include "src/user_setting/user_setting.h"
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
// Words whose documents the report lists (the content search of each).
const std::vector<std::string> kProbeWords = {trovia::testing::fixture_word(7), "budget", "报告", "unreadable", "excluded",
                                              "zebracorn"};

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
  auto hits = lease->search(**query, tessera::collector::TopScoreCollector::with_limit(100));
  if (!hits) return out;
  for (const auto& hit : *hits) {
    auto doc = lease->doc(hit.address);
    if (!doc) continue;
    const auto* path = doc->get_first(store.path_field)->as_bytes();
    out.emplace_back(path->begin(), path->end());
  }
  return out;
}

// The child: one program start, then a report of the index to TROVIA_CHILD_OUT.
int run_child(const std::string& mode) {
  tessera::testing::WithoutPermissionOverride unprivileged;
  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  const std::string root = std::getenv("TROVIA_DRIVE_ROOTS");
  if (const char* version = std::getenv("TROVIA_CHILD_VERSION")) we::state_set("version", version);
  // Names only: the content thread then ends as soon as the queue is drained.
  if (std::getenv("TROVIA_CHILD_NAMES_ONLY")) trovia::user_setting::USER_SETTING.write()->index_file_content = false;
  ix::IndexingOptions options;
  const int days = std::atoi(std::getenv("TROVIA_CHILD_DAYS") ? std::getenv("TROVIA_CHILD_DAYS") : "0");
  trovia::utils::FixedClock clock(std::chrono::system_clock::now() + std::chrono::days(days), std::chrono::seconds(0));
  options.clock = &clock;
  options.crawl.content_start_delay = std::chrono::milliseconds(0);
  options.crawl.content_batch_pause = std::chrono::milliseconds(0);
  // "watch" and "serve" start the watchers and wait for their catch-up pass;
  // "serve" then stays until it is killed.
  options.start_watchers = mode == "watch" || mode == "serve";
  options.clean_commit_pause = options.clean_deleted_pause = options.clean_retry_pause = std::chrono::milliseconds(0);
  auto events = std::make_shared<RecordedEvents>();
  if (mode == "reindex") {
    // A reindex requested while the first crawl is under way.
    std::thread first([&] { ix::run_indexing(options); });
    while (trovia::walk_metrics::WALK_METRICS.read()->indexed_files() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ix::reindex_with_events(events, options);
    first.join();
    while (!events->completed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } else {
    ix::run_indexing(options);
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
  for (const std::string& key : std::vector<std::string>{"version", "last_index_ts", "walk:stat:" + root})
    out << "K " << key << "=" << we::state_get(key).value_or("(absent)") << "\n";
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
