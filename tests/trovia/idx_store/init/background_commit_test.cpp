/*
 * Runs the background commit loop on the test's own thread with a pacer that never sleeps, so no
 * test waits. The loop does a cycle first and then asks for a pause, and in that pause a test
 * records what the cycle left, prepares the next one and decides whether the loop ends. Failure
 * handling is checked by calling single cycles directly. The reindexing flag, the page pool and
 * the report variable lie outside the store, so tests that use them set them up or put them back.
 */
#include "src/idx_store/init/background_commit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/memory_account.h"
#include "tessera/core/page_pool.h"
#include "tessera/log/log.h"
#include "tests/trovia/idx_store/store_fixture.h"

namespace trovia::idx_store {
namespace {

using std::chrono::milliseconds;

// A pacer that never sleeps: it hands each pause to the test.
class ScriptedPacer final : public CommitPacer {
 public:
  explicit ScriptedPacer(std::function<bool(milliseconds)> step) : step_(std::move(step)) {}
  // Returning true lets the loop run another cycle and false ends it, so a script must return
  // false at some point.
  bool pause(milliseconds interval) override { return step_(interval); }

 private:
  std::function<bool(milliseconds)> step_;
};

// Leaves the document uncommitted, so it counts only after a later cycle. Tests pass a different n
// each time to keep the paths distinct.
void add_one(IndexStore& store, int n) {
  quick_add_document(store, {{"f.txt", "/bg/" + std::to_string(n) + ".txt", false, "txt"}});
}

void poison_writer_lock(IndexStore& store) {
  try {
    auto guard = store.writer->lock.lock_or_recover();
    // The guard is destroyed while this exception unwinds, which is what marks the lock as
    // poisoned; a normal release would not.
    throw std::runtime_error("a writer fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(store.writer->lock.is_poisoned());
}

struct RestoreReindexing {
  // Runs on every way out of the test, a failed assertion included, because the whole executable
  // shares the flag. It sets true and does not save the earlier value.
  ~RestoreReindexing() { REINDEXING.store(true); }
};

TEST(BackgroundCommit, CommitsEachCycleEvery3sOr10sWhileReindexing) {
  testing::StoreFixture f;
  IndexStore& store = f.store();
  RestoreReindexing restore;
  REINDEXING.store(true);
  add_one(store, 0);

  // Pause k sees the k documents added before cycle k: each cycle committed.
  const bool reindexing_during[] = {true, false, false, true};
  std::vector<milliseconds> intervals;
  std::vector<std::uint64_t> counts;
  auto pacer = std::make_shared<ScriptedPacer>([&](milliseconds interval) {
    intervals.push_back(interval);
    counts.push_back(index_document_count(store));
    if (intervals.size() == std::size(reindexing_during)) return false;
    // Entry k holds the flag for cycle k + 1. Pause 1 stores entry 1, false, so pause 2 is asked
    // for 3000 ms. The size check has to come first, as at pause 4 this index would be past the
    // end.
    REINDEXING.store(reindexing_during[intervals.size()]);
    add_one(store, static_cast<int>(intervals.size()));
    return true;
  });
  background_commit_loop(store.writer, pacer);

  EXPECT_EQ(intervals, (std::vector<milliseconds>{milliseconds(10000), milliseconds(3000), milliseconds(3000),
                                                  milliseconds(10000)}));
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(store.rollback_generation(), 0u);
}

// The segment writers of a commit leave their blocks in the engine's page pool for
// the next segment; once the adds stop, the next (idle) cycle gives them back.
TEST(BackgroundCommit, GivesThePagePoolBackAtTheFirstIdleCycleAfterAdds) {
  testing::StoreFixture f;
  IndexStore& store = f.store();
  // Blocks pooled by earlier tests would make the readings below true for the wrong reason.
  tessera::core::page_pool::trim();
  add_one(store, 0);

  // Whether documents are added before cycle k + 1 (the first cycle has one).
  const bool adds_before[] = {true, false, false, true, false, false};
  std::vector<bool> pooled;
  int n = 0;
  auto pacer = std::make_shared<ScriptedPacer>([&](milliseconds) {
    pooled.push_back(tessera::core::page_pool::pooled_bytes() > 0);
    if (pooled.size() == std::size(adds_before)) return false;
    // Pause k reads entry k - 1: pause 1 reads true, so cycle 2 has an add, and pause 2 reads
    // false, so cycle 3 is idle. The last entry is never read, because pause 6 ends the loop.
    if (adds_before[pooled.size() - 1]) add_one(store, ++n);
    return true;
  });
  background_commit_loop(store.writer, pacer);

  // Cycles 1, 2 and 5 commit adds; 3 and 6 are the first idle cycles after them.
  EXPECT_EQ(pooled, (std::vector<bool>{true, true, false, false, true, false}));
  EXPECT_EQ(index_document_count(store), 3u);
}

// Work that changed nothing (a catch-up pass) asks for the release itself: the
// next idle cycle gives the pool back, and writes the account when asked to.
TEST(BackgroundCommit, GivesMemoryBackAtTheIdleCycleAfterARequest) {
  testing::StoreFixture f;
  IndexStore& store = f.store();
  const std::string report = f.dir().str() + "/memory-report";
  tessera::core::page_pool::trim();
  ::setenv(kMemoryReportVariable, report.c_str(), 1);
  constexpr tessera::core::page_pool::BlockKind kKind{};
  const std::size_t size = std::size_t{1} << 20;
  std::vector<bool> pooled;
  auto pacer = std::make_shared<ScriptedPacer>([&](milliseconds) {
    pooled.push_back(tessera::core::page_pool::pooled_bytes() > 0);
    if (pooled.size() == 2) {
      // Idle since the first cycle: a block left in the pool stays, until asked.
      auto block = tessera::core::page_pool::acquire(size, kKind);
      EXPECT_TRUE(block.has_value());
      // Releasing hands the block to the pool. The reading for pause 2 is already taken, and idle
      // cycle 3 leaves the block there, so it first shows at pause 3.
      if (block) tessera::core::page_pool::release(*block, size, kKind);
    }
    if (pooled.size() == 3) request_memory_release();
    return pooled.size() < 4;
  });
  background_commit_loop(store.writer, pacer, store.reader);
  ::unsetenv(kMemoryReportVariable);

  EXPECT_EQ(pooled, (std::vector<bool>{false, false, true, false}));
  std::ifstream in(report);
  const std::string account((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(account.starts_with("allocator: heaps ")) << account;
  EXPECT_NE(account.find("\nreader: 0 segments, 0 documents"), std::string::npos) << account;
}

TEST(BackgroundCommit, GoesOnAfterAPoisonedWriterLock) {
  testing::StoreFixture f;
  IndexStore& store = f.store();
  poison_writer_lock(store);
  add_one(store, 0);

  tessera::log::ScopedCapture capture;
  int cycles = 0;
  std::vector<std::uint64_t> counts;
  auto pacer = std::make_shared<ScriptedPacer>([&](milliseconds) {
    counts.push_back(index_document_count(store));
    add_one(store, ++cycles);
    return cycles < 2;
  });
  background_commit_loop(store.writer, pacer);

  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 2}));
  // One poisoning yields a pair of lines in both cycles: recovering gives access to the writer but
  // leaves the lock marked as poisoned.
  EXPECT_EQ(testing::messages_of(capture, kInitLogTarget), (std::vector<std::string>{"检测到 writer 锁中毒，尝试恢复...", "从 poisoned lock 恢复成功",
                                                  "检测到 writer 锁中毒，尝试恢复...", "从 poisoned lock 恢复成功"}));
}

TEST(BackgroundCommit, AFailedCommitIsRolledBackAndCounted) {
  testing::StoreFixture f;
  IndexStore& store = f.store();
  std::vector<FileEntry> entries;
  for (int i = 0; i < 40; ++i) entries.push_back({"f.txt", "/bg/" + std::to_string(i), false, "txt"});
  quick_add_document(store, std::move(entries));
  commit_index(store);
  auto unblock = testing::block_delete_set_files(f.index_dir());
  // Deleting 20 of the 40 committed documents gives the next commit a delete set to write, which
  // is the kind of file blocked above.
  for (int i = 0; i < 40; i += 2) delete_document_by_path(store.writer, store.path_field, "/bg/" + std::to_string(i));
  add_one(store, 100);

  tessera::log::ScopedCapture capture;
  background_commit_cycle(*store.writer);
  EXPECT_EQ(store.rollback_generation(), 1u);
  const auto lines = testing::messages_of(capture, kInitLogTarget);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("后台提交失败: An IO error occurred")) << lines[0];
  EXPECT_EQ(lines[1], "已回滚未提交的索引更改");
  unblock();

  // The deletes and the add were dropped; the writer works on.
  background_commit_cycle(*store.writer);
  // A commit that had gone through would give 40 - 20 + 1 = 21; 40 shows that both the deletes and
  // the add were rolled back.
  EXPECT_EQ(index_document_count(store), 40u);
  add_one(store, 101);
  background_commit_cycle(*store.writer);
  EXPECT_EQ(index_document_count(store), 41u);
  EXPECT_EQ(store.rollback_generation(), 1u);
}

TEST(BackgroundCommit, WhichFailureTextsCountAsMissingFiles) {
  struct Row {
    const char* text;
    bool missing;
  };
  const Row rows[] = {
      {"Failed to open file for read: 'FileDoesNotExist(\"ab.3.del\")'", true},
      {"Failed to open file for read: 'FileDoesNotExist(\"ab.store\")'", true},
      {"An IO error occurred: 'Is a directory (os error 21)'", false},
      {"filedoesnotexist", false},
  };
  // The error's name must appear in its exact case, so the lower-case text does not count.
  for (const Row& row : rows) EXPECT_EQ(names_missing_file(row.text), row.missing) << row.text;
}

}  // namespace
}  // namespace trovia::idx_store
