#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/kv_store/kv_store.h"
#include "src/user_setting/user_setting.h"
#include "src/walk_exec/crawl.h"
#include "src/walk_exec/queue_setup.h"
#include "src/walk_exec/state_marks.h"
#include "src/walk_metrics/walk_metrics.h"
#include "tessera/log/log.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/trovia/walk_exec/fixture_tree.h"
#include "tests/trovia/walk_exec/recording_index.h"
#include "tests/trovia/walk_exec/test_app_data.h"

namespace we = trovia::walk_exec;
namespace cq = trovia::content_queue;
namespace fs = std::filesystem;
using trovia::testing::RecordingIndex;

namespace {

std::vector<cq::ContentQueueItem> drain_queue() {
  std::vector<cq::ContentQueueItem> out;
  we::content_queue_db.with_queue([&](cq::ContentQueue* q) {
    if (q == nullptr) return;
    while (true) {
      auto batch = cq::queue_take_batch(*q, 10'000);
      if (!batch || batch->empty()) break;
      out.insert(out.end(), batch->begin(), batch->end());
    }
  });
  return out;
}

class CrawlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)trovia::testing::test_app_data_dir();
    we::init_content_queue();
    drain_queue();
    (void)trovia::kv_store::kv_store_clear();
    trovia::walk_metrics::WALK_METRICS.write()->reset_walk_progress();
    trovia::user_setting::USER_SETTING.write()->exclude_index_path = trovia::user_setting::default_exclude_entries();
  }
  void TearDown() override { we::stop_indexing = false; }

  void exclude(const std::vector<std::string>& entries) {
    auto w = trovia::user_setting::USER_SETTING.write();
    w->exclude_index_path.insert(w->exclude_index_path.end(), entries.begin(), entries.end());
  }

  tessera::testing::TempDir dir_{"trovia-crawl"};
  RecordingIndex index_;
};

std::set<std::string> queued_paths(const std::vector<cq::ContentQueueItem>& items) {
  std::set<std::string> out;
  for (const auto& i : items) out.insert(i.file_path);
  return out;
}

std::set<std::string> files_of(const std::set<std::string>& paths) {
  std::set<std::string> out;
  for (const auto& p : paths)
    if (!fs::is_directory(fs::symlink_status(p))) out.insert(p);
  return out;
}

TEST(CrawlExclusion, OwnFolderListEntriesAndHiddenComponents) {
  we::CrawlExclusion ex({"/data/skip", "**/*.tmp", "node_modules/"}, "/home/u/.local/share/com.trovia/");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/home/u/.local/share/com.trovia", true},
      {"/home/u/.local/share/com.trovia/log/2026-01-01.log", true},
      {"/home/u/.local/share/com.trovia2/x", false},
      {"/data/skip/a.txt", true},
      {"/data/skip", true},
      {"/data/keep/a.tmp", true},
      {"/data/keep/a.txt", false},
      {"/p/node_modules/lib/x.js", true},
      {"\\data\\skip\\b", true},
  };
  for (const auto& [path, excluded] : cases) EXPECT_EQ(ex.excluded(path), excluded) << path;

  const std::vector<std::tuple<std::string, std::string, bool>> hidden = {
      {"/r/", "/r/.git/config", true}, {"/r", "/r/a/.b", true}, {"/r/", "/r/a/b.c", false},
      {"/.r/", "/.r/a", false},        {"/", "/a/.b/c", true},  {"/r/", "/r/a./b", false},
  };
  for (const auto& [root, path, is_hidden] : hidden) EXPECT_EQ(we::has_hidden_component(root, path), is_hidden) << path;
}

// Both roads (the bulk volume read and the directory walk) index the same
// entries of the fixture, each once, and queue exactly its files.
TEST_F(CrawlTest, BothRoadsIndexTheFixtureOnceAndLeaveOutWhatIsExcluded) {
  tessera::testing::WithoutPermissionOverride unprivileged;
  auto tree = trovia::testing::make_fixture_tree(dir_.sub("tree"), 120);
  exclude(tree.exclusions);
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "walk" : "volume");
    RecordingIndex index;
    drain_queue();
    we::CrawlRun run = we::crawl_control().begin();
    const auto exclusion = we::CrawlExclusion::from_settings();
    we::CrawlContext context{index, run, exclusion, false};
    if (walk) {
      for (const auto& child : trovia::utils::list_dir_paths(tree.root))
        if (!trovia::utils::path_file_name(child).starts_with('.')) we::travel(context, child);
    } else {
      we::index_drives(context, we::CrawlOptions{.drives = std::vector<std::string>{tree.root + "/"}});
    }
    std::map<std::string, int> expected;
    for (const auto& p : tree.kept) expected[p] = 1;
    EXPECT_EQ(index.path_counts(), expected);
    // An object file and a link are of no kind whose text is read.
    std::set<std::string> readable = files_of(tree.kept);
    readable.erase(tree.root + "/build/keep.o");
    readable.erase(tree.root + "/loop");
    EXPECT_EQ(queued_paths(drain_queue()), readable);
  }
  trovia::testing::unlock_fixture_tree(tree);
}

TEST_F(CrawlTest, DriveIsMarkedSkippedWhenMarkedAndReplacedWhenBegunBefore) {
  auto tree = trovia::testing::make_fixture_tree(dir_.sub("tree"), 30);
  trovia::testing::unlock_fixture_tree(tree);
  const std::string root = tree.root + "/";
  we::CrawlRun run = we::crawl_control().begin();
  const auto exclusion = we::CrawlExclusion::from_settings();
  we::CrawlContext context{index_, run, exclusion, false};
  const we::CrawlOptions options{.drives = std::vector<std::string>{root}};
  we::index_drives(context, options);
  EXPECT_EQ(we::state_get("walk:stat:" + root), "1");
  EXPECT_EQ(we::state_get("walk:start:" + root), "1");
  const std::size_t docs = index_.index_document_count();

  {
    tessera::log::ScopedCapture capture(tessera::log::Level::Info);
    we::index_drives(context, options);
    EXPECT_EQ(index_.index_document_count(), docs);
    auto messages = capture.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), root + " walked"), messages.end());
  }

  // A crawl that began and never finished: the next one replaces, so no path
  // is indexed twice, and the drive is marked although the count did not grow.
  (void)trovia::kv_store::kv_store_clear();
  we::state_set("walk:start:" + root, "1");
  we::index_drives(context, options);
  EXPECT_EQ(index_.index_document_count(), docs);
  for (const auto& [path, n] : index_.path_counts()) EXPECT_EQ(n, 1) << path;
  EXPECT_EQ(we::state_get("walk:stat:" + root), "1");
}

// A commit that fails rolls back queued adds: the drive is read again,
// replacing, and every path still ends with exactly one document.
TEST_F(CrawlTest, RolledBackCommitReadsTheDriveAgain) {
  tessera::testing::make_file_tree(dir_.sub("tree"), 1'200);
  const std::string root = dir_.sub("tree") + "/";
  bool failed_once = false;
  index_.on_commit = [&](RecordingIndex& idx) {
    if (!failed_once) {
      failed_once = true;
      ++idx.generation;
    }
  };
  we::CrawlRun run = we::crawl_control().begin();
  const auto exclusion = we::CrawlExclusion::from_settings();
  we::index_drives(we::CrawlContext{index_, run, exclusion, false},
                   we::CrawlOptions{.drives = std::vector<std::string>{root}});
  const auto counts = index_.path_counts();
  EXPECT_EQ(counts.size(), tessera::testing::filesystem_walk(dir_.sub("tree")).size() - 1);
  for (const auto& [path, n] : counts) ASSERT_EQ(n, 1) << path;
  EXPECT_EQ(we::state_get("walk:stat:" + root), "1");
}

// The walk hands documents over in batches of 100 and commits every 500; a
// stop between two items flushes the pending batch, queues the pending files,
// and leaves the drive unmarked.
TEST_F(CrawlTest, WalkBatchesAndStopsBetweenItems) {
  const std::string root = dir_.sub("flat");
  fs::create_directories(root);
  for (int i = 0; i < 1'049; ++i) trovia::testing::write_file(root + "/f" + std::to_string(i) + ".txt", "");
  {
    we::CrawlRun run = we::crawl_control().begin();
    const auto exclusion = we::CrawlExclusion::from_settings();
    tessera::log::ScopedCapture capture(tessera::log::Level::Info);
    auto counts = we::travel(we::CrawlContext{index_, run, exclusion, false}, root);
    EXPECT_EQ(counts.count, 1'050);
    std::vector<std::size_t> batches(10, 100);
    batches.push_back(50);
    EXPECT_EQ(index_.add_batches, batches);
    // Two intermediate commits (after 500 and 1 000) and the last one.
    EXPECT_EQ(index_.commits_at.size(), 3u);
    auto messages = capture.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "中间提交 (快速模式): 已索引 500 个文件"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "中间提交 (快速模式): 已索引 1000 个文件"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "将剩余 49 个文件加入内容索引队列"), 1);
    EXPECT_EQ(trovia::walk_metrics::WALK_METRICS.read()->indexed_files(), 1'050u);
    EXPECT_EQ(drain_queue().size(), 1'049u);
  }
  // Stopped once 200 documents were handed over: the next item takes the stop
  // road, which queues the 200 pending files.
  RecordingIndex stopped;
  stopped.on_add = [](RecordingIndex& idx) {
    if (idx.add_batches.size() == 2) we::stop_indexing = true;
  };
  we::CrawlRun run = we::crawl_control().begin();
  const auto exclusion = we::CrawlExclusion::from_settings();
  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  auto counts = we::travel(we::CrawlContext{stopped, run, exclusion, false}, root);
  we::stop_indexing = false;
  EXPECT_TRUE(counts.stopped);
  EXPECT_EQ(counts.count, 200);
  EXPECT_EQ(stopped.index_document_count(), 200u);
  EXPECT_EQ(drain_queue().size(), 199u);  // the root folder is no file
  auto messages = capture.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "⚠️ 文件遍历被停止，已处理 200 个条目"), messages.end());
}

std::vector<cq::ContentQueueItem> queue_items(int n, const std::string& folder = "/c") {
  std::vector<cq::ContentQueueItem> out;
  for (int i = 0; i < n; ++i) out.push_back({folder + "/f" + std::to_string(i) + ".txt", "txt", "f" + std::to_string(i) + ".txt"});
  return out;
}

// A commit after each group once the interval has passed since the last one
// (with an interval of 0, after every whole group), and one at the end.
TEST(ContentBatch, GroupsOfFiftyAndCommitsByTimeAndAtTheEnd) {
  using std::chrono::milliseconds;
  struct Case {
    int items;
    milliseconds interval;
    std::vector<std::size_t> groups;
    std::vector<std::size_t> commits_at;
  };
  const std::vector<Case> cases = {
      {450, std::chrono::hours(1), std::vector<std::size_t>(9, 50), {450}},
      {450, milliseconds(0), std::vector<std::size_t>(9, 50), {50, 100, 150, 200, 250, 300, 350, 400, 450, 450}},
      {120, milliseconds(0), {50, 50, 20}, {50, 100, 120}},
      {30, milliseconds(0), {30}, {30}},
      {0, std::chrono::hours(1), {}, {0}},
  };
  const we::CrawlExclusion nothing({}, "/own");
  for (const Case& c : cases) {
    RecordingIndex index;
    EXPECT_EQ(we::index_content_batch(index, queue_items(c.items), nothing, nullptr, c.interval),
              static_cast<std::size_t>(c.items));
    EXPECT_EQ(index.content_groups, c.groups) << c.items;
    EXPECT_EQ(index.commits_at, c.commits_at) << c.items;
  }
  // The default: a batch of a thousand read at once is committed once.
  RecordingIndex index;
  we::index_content_batch(index, queue_items(1'000), nothing);
  EXPECT_EQ(index.commits_at, (std::vector<std::size_t>{1'000}));
}

TEST(ContentBatch, TestsExclusionAgainAndDropsTheRestOnceCancelled) {
  auto items = queue_items(120);
  items.push_back({"/own/troviacachedata/idx/meta.json", "json", "meta.json"});
  items.push_back({"/c/now-excluded.tmp", "tmp", "now-excluded.tmp"});
  RecordingIndex index;
  EXPECT_EQ(we::index_content_batch(index, items, we::CrawlExclusion({"**/*.tmp"}, "/own")), 120u);
  EXPECT_FALSE(index.has_content("/own/troviacachedata/idx/meta.json"));
  EXPECT_FALSE(index.has_content("/c/now-excluded.tmp"));
  EXPECT_TRUE(index.has_content("/c/f119.txt"));

  // Superseded by a later run after the first group: the rest is dropped.
  RecordingIndex cancelled;
  we::CrawlRun run = we::crawl_control().begin();
  std::optional<we::CrawlRun> later;
  cancelled.on_commit = [](RecordingIndex&) {};
  auto first_group = queue_items(50, "/a");
  std::size_t passed = 0;
  {
    RecordingIndex& idx = cancelled;
    idx.on_add = nullptr;
    passed = we::index_content_batch(idx, first_group, we::CrawlExclusion({}, "/own"), &run);
    later.emplace(we::crawl_control().begin());
    passed += we::index_content_batch(idx, queue_items(100, "/b"), we::CrawlExclusion({}, "/own"), &run);
  }
  EXPECT_EQ(passed, 50u);
  EXPECT_EQ(cancelled.content_groups, (std::vector<std::size_t>{50}));
}

TEST_F(CrawlTest, ContentThreadDrainsTheQueueInBatchesOfAThousand) {
  for (int b = 0; b < 3; ++b) we::enqueue_content_files(queue_items(b < 2 ? 1'000 : 450, "/q" + std::to_string(b)));
  we::CrawlRun run = we::crawl_control().begin();
  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  we::process_content_queue(index_, run.share(),
                            we::CrawlOptions{.content_start_delay = std::chrono::milliseconds(0),
                                             .content_batch_pause = std::chrono::milliseconds(0)});
  EXPECT_EQ(index_.index_document_count(), 2'450u);
  auto messages = capture.messages();
  auto has = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m) != messages.end(); };
  EXPECT_TRUE(has("📊 队列中待处理文件数: 2450"));
  EXPECT_TRUE(has("📊 内容索引进度: 已完成 1000，剩余 1450 个文件"));
  EXPECT_TRUE(has("📊 内容索引进度: 已完成 2450，剩余 0 个文件"));
  EXPECT_TRUE(has("✅ 内容索引队列已全部处理完成"));
  EXPECT_TRUE(messages.back().starts_with("✅ 内容索引处理完成: 2450 个文件，耗时 ")) << messages.back();

  // An empty queue ends at once, without a summary.
  tessera::log::ScopedCapture empty(tessera::log::Level::Info);
  we::process_content_queue(index_, run.share(), we::CrawlOptions{.content_start_delay = std::chrono::milliseconds(0)});
  EXPECT_EQ(empty.messages().back(), "⚠️ 队列为空，可能所有文件已被排除或没有文件需要索引内容");
}

// The queue holds the files whose text the content thread could read, on both
// roads: their kind decides, never their size (the limit in force when a file is
// read applies, so a limit raised after the crawl still reads the large file),
// and nothing while content indexing is off. The old queue came to the same: its
// other rows were read as nothing, and with content indexing off the content
// thread took every row without reading it, so switching it on after the crawl
// reads none of the files in either.
TEST_F(CrawlTest, QueueHoldsTheFilesContentReadingReadsWhileItIsOn) {
  const std::string root = dir_.sub("kinds");
  fs::create_directories(root + "/sub");
  const std::set<std::string> readable = {root + "/notes.TXT", root + "/Makefile", root + "/sub/report.docx",
                                          root + "/sub/paper.pdf", root + "/big.log",
                                          root + "/back\\slash.txt"};  // one name on Linux
  for (const std::string& p : readable) trovia::testing::write_file(p, "text");
  trovia::testing::write_file(root + "/big.log", std::string(600 * 1024, 'x'));
  for (const char* other : {"/lib.so", "/image.png", "/sub/noext", "/archive.tar.gz"})
    trovia::testing::write_file(root + other, "bytes");
  for (bool content : {true, false}) {
    for (bool walk : {false, true}) {
      SCOPED_TRACE(fmt::format("content {} on the {}", content ? "on" : "off", walk ? "walk" : "volume read"));
      {
        auto w = trovia::user_setting::USER_SETTING.write();
        w->index_file_content = content;
        w->max_read_content_file_size = 256 * 1024;  // below big.log
      }
      drain_queue();
      RecordingIndex index;
      {
        we::CrawlRun run = we::crawl_control().begin();
        const auto exclusion = we::CrawlExclusion::from_settings();
        we::CrawlContext context{index, run, exclusion, false};
        if (walk)
          we::travel(context, root);
        else
          we::index_drives(context, we::CrawlOptions{.drives = std::vector<std::string>{root + "/"}, .full = true});
        EXPECT_EQ(exclusion.content_skipped(), content ? 0u : readable.size());
      }
      EXPECT_EQ(index.paths().size(), walk ? 12u : 11u);  // every entry has its name document
      EXPECT_EQ(queued_paths(drain_queue()), content ? readable : std::set<std::string>{});
    }
  }
  // Switched on after a crawl without it, a content thread finds nothing to read.
  we::CrawlRun run = we::crawl_control().begin();
  we::process_content_queue(index_, run.share(), we::CrawlOptions{.content_start_delay = std::chrono::milliseconds(0)});
  EXPECT_TRUE(index_.content_groups.empty());
  auto w = trovia::user_setting::USER_SETTING.write();
  w->index_file_content = true;
  w->max_read_content_file_size = trovia::user_setting::default_user_setting().max_read_content_file_size;
}

// Content indexing switched on while the crawl ran without it: the files found
// before were not queued, so the crawl goes over the drives again and queues
// them, as a queue holding every file would have had them read.
TEST_F(CrawlTest, ContentSwitchedOnDuringTheCrawlQueuesTheFilesSkipped) {
  const std::string root = dir_.sub("late");
  fs::create_directories(root);
  std::set<std::string> files;
  for (int i = 0; i < 30; ++i) files.insert(root + "/n" + std::to_string(i) + ".md");
  for (const std::string& p : files) trovia::testing::write_file(p, "words");
  trovia::user_setting::USER_SETTING.write()->index_file_content = false;
  // Switched on at the first name batch, long before the crawl would look again.
  index_.on_add = [](RecordingIndex&) { trovia::user_setting::USER_SETTING.write()->index_file_content = true; };
  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  {
    we::CrawlRun run = we::crawl_control().begin();
    we::walk_all_drives(index_, run,
                        we::CrawlOptions{.drives = std::vector<std::string>{root + "/"},
                                         .content_start_delay = std::chrono::minutes(10)});
    index_.on_add = nullptr;
    EXPECT_EQ(queued_paths(drain_queue()), files);
    EXPECT_FALSE(we::queued_files_lost());
  }
  // The content thread, still waiting, ends with the superseded run.
  { we::CrawlRun superseding = we::crawl_control().begin(); }
  EXPECT_TRUE(we::crawl_control().wait_idle(std::chrono::seconds(30)));
  auto messages = capture.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "内容索引在遍历期间被开启，重新遍历以加入 30 个文件"),
            messages.end());
  for (const auto& [path, n] : index_.path_counts()) EXPECT_EQ(n, 1) << path;
}

}  // namespace

