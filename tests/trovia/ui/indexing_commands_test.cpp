/*
 * Checks the commands that report crawl progress, start the first indexing and rebuild the index.
 * The starting commands reply while work goes on in the background, so the tests poll for the
 * outcome and do not expect it at once. Whether indexing has begun is a flag in env_, which lets
 * one start through and turns later ones away. The last test runs a real reindex over a small
 * folder tree and follows it by its events.
 */
#include "src/ui/indexing_commands.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "src/idx_store/indexing/file_documents.h"
#include "src/walk_exec/crawl_control.h"
#include "tessera/log/log.h"
#include "tests/support/eventually.h"
#include "tests/support/test_data.h"
#include "tests/trovia/ui/command_fixture.h"
#include "tests/trovia/walk_exec/test_app_data.h"

namespace trovia::ui {
namespace {

class IndexingCommands : public testing::CommandFixture {};

TEST_F(IndexingCommands, WalkMetricsBeforeDuringAndAfterACrawl) {
  EXPECT_EQ(ok("walk_metrics"), R"({"percent":0,"total_files":0,"indexed_files":0})");
  // The crawl has indexed three files and saved its progress.
  idx_store::quick_add_document(store(), {{"a.txt", "/d/a.txt", false, "txt"},
                                          {"b.txt", "/d/b.txt", false, "txt"},
                                          {"d", "/d", true, ""}});
  idx_store::commit_index(store());
  walk_progress_.write()->save_walk_progress(3);
  // The percentage is not indexed over total: it stays 0 with three of three indexed, and becomes
  // 100 only when the walk is marked complete.
  EXPECT_EQ(ok("walk_metrics"), R"({"percent":0,"total_files":3,"indexed_files":3})");
  walk_progress_.write()->mark_walk_complete();
  EXPECT_EQ(ok("walk_metrics"), R"({"percent":100,"total_files":3,"indexed_files":3})");
}

TEST_F(IndexingCommands, StartIndexingStartsOneRunWhoeverCallsFirst) {
  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  // Both threads wait here for each other, so that their calls reach the flag as nearly together
  // as possible.
  std::latch go(2);
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&] {
      go.arrive_and_wait();
      EXPECT_EQ(ok("start_indexing"), "null");
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok("reindex"), "null");
  EXPECT_EQ(ok("start_indexing"), "null");  // a reindex does not reset the flag
  // The reply can arrive before the run has been counted, so the count is polled.
  EXPECT_TRUE(tessera::testing::eventually([&] { return *indexing_runs_ == 1; }));
  // Three start calls give one start and two skips. Which thread wins does not matter, as the
  // messages are the same either way.
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Frontend ready, starting indexing...",
                                                          "Indexing already started, skipping...",
                                                          "Indexing already started, skipping..."}));
  // Polling stops at the first 1, so the count is read again in case a second run followed.
  EXPECT_EQ(*indexing_runs_, 1);
}

TEST_F(IndexingCommands, ThroughACommandLineTheyRefuseToStartWork) {
  // Describes a process that ends with its reply, where background work would be cut off.
  env_.outlives_reply = false;
  for (const char* command : {"start_indexing", "reindex"}) {
    EXPECT_EQ(call(command), reply_error(kNeedsRunningProgramText)) << command;
  }
  EXPECT_EQ(*indexing_runs_ + *reindex_runs_, 0);
  // A refused start must leave the flag unset, or a later start would be skipped although nothing
  // ran.
  EXPECT_FALSE(env_.indexing_started);
}

TEST_F(IndexingCommands, ReindexSendsItsThreeEventsInOrder) {
  // The process-wide stores the reindex works on live in a folder of the test.
  ::trovia::testing::test_app_data_dir();
  const std::string drive = dir_.sub("drive");
  std::filesystem::create_directories(drive + "/docs");
  tessera::testing::write_file(drive + "/docs/plan.txt", "the plan");
  tessera::testing::write_file(drive + "/notes.md", "notes");
  // Limits the crawl to the test's own tree; without this it would not be confined to the two
  // files made here.
  env_.indexing_options.crawl.drives = std::vector<std::string>{drive};
  env_.indexing_options.crawl.content_start_delay = std::chrono::milliseconds(0);
  env_.indexing_options.crawl.content_batch_pause = std::chrono::milliseconds(0);
  env_.indexing_options.clean_commit_pause = env_.indexing_options.clean_deleted_pause =
      env_.indexing_options.clean_retry_pause = std::chrono::milliseconds(0);
  // Takes the reindex_run that a newly built CommandEnv carries, so the command does the real work
  // in this test.
  env_.reindex_run = CommandEnv(settings_, credentials_).reindex_run;

  // Copies the list under its lock, because the rebuild may add an event from another thread while
  // the test reads.
  auto events = [&] {
    std::lock_guard lock(app_.events_mutex);
    return app_.events;
  };
  EXPECT_EQ(ok("reindex"), "null");
  // Replied once the index is cleared; the rebuild goes on.
  const auto replied = events();
  // At least two, not exactly two: a quick rebuild may already have sent the third event.
  ASSERT_GE(replied.size(), 2u);
  EXPECT_EQ(replied[0], (std::pair<std::string, std::string>{"reindex_started", R"({"message":"重新索引已开始"})"}));
  EXPECT_EQ(replied[1], (std::pair<std::string, std::string>{"index_cleared", R"({"message":"索引已清理，请更新状态"})"}));
  EXPECT_TRUE(tessera::testing::eventually([&] { return events().size() == 3; }, std::chrono::minutes(2)));
  ASSERT_EQ(events().size(), 3u);
  EXPECT_EQ(events()[2], (std::pair<std::string, std::string>{"reindex_completed", R"({"message":"重新索引已完成"})"}));
  // The crawl control is shared by the whole process, so the test waits for it to be idle before
  // its folder and settings go away.
  EXPECT_TRUE(walk_exec::crawl_control().wait_idle(std::chrono::minutes(2)));
}

}  // namespace
}  // namespace trovia::ui
