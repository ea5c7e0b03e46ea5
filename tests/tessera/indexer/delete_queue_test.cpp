/*
 * Checks that cursors over one delete queue read operations in push order, whatever their stamps.
 * A push waits as pending until a cursor that has reached the end reads it, which freezes it into
 * the chain the cursors share. Most tests push stamped operations, read them back through a helper
 * that empties a cursor, and compare the stamps. The last test repeats this with pushers and
 * readers running at once.
 */
#include "tessera/indexer/delete_queue.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tessera::indexer {
namespace {

DeleteOperation op(Opstamp opstamp) {
  return DeleteOperation{opstamp, schema::term_from_field_u64(schema::Field(0), opstamp)};
}

// Reads every operation available now.
std::vector<Opstamp> drain(DeleteCursor& cursor) {
  // Leaves the cursor at the end, so a later call returns only what was pushed in between.
  std::vector<Opstamp> seen;
  while (const DeleteOperation* next = cursor.get()) {
    seen.push_back(next->opstamp);
    cursor.advance();
  }
  return seen;
}

TEST(DeleteQueueTest, AFreshCursorSeesLaterPushesInPushOrder) {
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  EXPECT_EQ(cursor.get(), nullptr);
  EXPECT_EQ(cursor.get(), nullptr);  // at the end with nothing pending, it stays
  queue.push(op(5));
  queue.push(op(3));  // push order, not stamp order
  EXPECT_EQ(drain(cursor), (std::vector<Opstamp>{5, 3}));
  queue.push(op(9));
  EXPECT_EQ(drain(cursor), (std::vector<Opstamp>{9}));
}

TEST(DeleteQueueTest, TwoCursorsSeeTheSameSequenceWhicheverFrozeIt) {
  for (bool first_freezes : {true, false}) {
    DeleteQueue queue;
    DeleteCursor a = queue.cursor();
    DeleteCursor b = queue.cursor();
    queue.push(op(1));
    queue.push(op(2));
    DeleteCursor& freezer = first_freezes ? a : b;
    DeleteCursor& follower = first_freezes ? b : a;
    EXPECT_EQ(drain(freezer), (std::vector<Opstamp>{1, 2}));
    // Pushed between the two drains, so the follower crosses from operations already frozen to one
    // still pending.
    queue.push(op(3));
    EXPECT_EQ(drain(follower), (std::vector<Opstamp>{1, 2, 3}));
    EXPECT_EQ(drain(freezer), (std::vector<Opstamp>{3}));
  }
}

TEST(DeleteQueueTest, ACursorSeesWhatIsPendingButNotWhatWasFrozen) {
  DeleteQueue queue;
  DeleteCursor early = queue.cursor();
  queue.push(op(1));
  DeleteCursor pending = queue.cursor();  // op 1 is pending, not frozen
  EXPECT_EQ(drain(early), (std::vector<Opstamp>{1}));  // freezes op 1
  // Taken after op 1 was frozen, so it starts behind it and finds nothing.
  DeleteCursor late = queue.cursor();
  EXPECT_EQ(drain(pending), (std::vector<Opstamp>{1}));
  EXPECT_EQ(drain(late), (std::vector<Opstamp>{}));
}

TEST(DeleteQueueTest, CopiesAdvanceIndependently) {
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  for (Opstamp s : {1, 2, 3}) queue.push(op(s));
  ASSERT_EQ(cursor.get()->opstamp, 1u);
  DeleteCursor copy = cursor;
  cursor.advance();
  EXPECT_EQ(cursor.get()->opstamp, 2u);
  EXPECT_EQ(copy.get()->opstamp, 1u);
  EXPECT_EQ(drain(copy), (std::vector<Opstamp>{1, 2, 3}));
  EXPECT_EQ(drain(cursor), (std::vector<Opstamp>{2, 3}));
}

TEST(DeleteQueueTest, SkipToStopsAtTheFirstOperationNotBelowTheTarget) {
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  for (Opstamp s : {4, 6, 8}) queue.push(op(s));
  cursor.skip_to(4);  // at or below the first: no move
  EXPECT_EQ(cursor.get()->opstamp, 4u);
  // Passes 4 and 6 and stops at 8, the first stamp not below 7.
  cursor.skip_to(7);
  EXPECT_EQ(cursor.get()->opstamp, 8u);
  cursor.skip_to(100);
  EXPECT_EQ(cursor.get(), nullptr);
}

TEST(DeleteQueueTest, ALongChainBehindAnOldCursorIsReleased) {
  DeleteQueue queue;
  auto old = std::make_unique<DeleteCursor>(queue.cursor());
  DeleteCursor reader = queue.cursor();
  // One block per push: the old cursor keeps the whole chain alive.
  for (Opstamp s = 0; s < 200000; ++s) {
    queue.push(op(s));
    // Reading after each push freezes that operation alone, which is what makes the chain 200000
    // blocks long.
    ASSERT_NE(reader.get(), nullptr);
    reader.advance();
  }
  // Frees the whole chain at once; a release that recursed block by block could exhaust the stack
  // here.
  old.reset();
  EXPECT_EQ(reader.get(), nullptr);
}

// Eight threads push while eight readers follow; every reader sees every
// operation, and all see them in the same order.
TEST(DeleteQueueConcurrencyTest, PushersAndReadersAgreeOnOneOrder) {
  constexpr int kPushers = 4;
  constexpr int kReaders = 4;
  constexpr Opstamp kPerPusher = 2000;
  DeleteQueue queue;
  std::vector<DeleteCursor> cursors;
  // Taken before any pusher starts, so no reader can miss an early operation.
  for (int r = 0; r < kReaders; ++r) cursors.push_back(queue.cursor());
  std::atomic<int> pushing{kPushers};
  std::vector<std::vector<Opstamp>> seen(kReaders);
  std::vector<std::thread> threads;
  for (int p = 0; p < kPushers; ++p) {
    threads.emplace_back([&, p] {
      // Each pusher has its own range of stamps: pusher 2 pushes 4000 to 5999.
      for (Opstamp i = 0; i < kPerPusher; ++i) queue.push(op(p * kPerPusher + i));
      pushing.fetch_sub(1);
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      for (;;) {
        // Loaded before the drain: if it were loaded after, a last push landing between an empty
        // drain and the load would be lost.
        const bool done = pushing.load() == 0;
        auto batch = drain(cursors[r]);
        seen[r].insert(seen[r].end(), batch.begin(), batch.end());
        if (done && batch.empty()) return;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(seen[0].size(), kPushers * kPerPusher);
  for (int r = 1; r < kReaders; ++r) EXPECT_EQ(seen[r], seen[0]);
  // Each pusher's own operations keep their order.
  std::vector<Opstamp> last(kPushers, 0);
  // Stamp 0 is a real operation of pusher 0, so a zero in last can't mean that nothing was seen
  // yet.
  std::vector<bool> started(kPushers, false);
  for (Opstamp s : seen[0]) {
    // The division recovers the pusher: 4001 / 2000 gives 2.
    const auto p = static_cast<std::size_t>(s / kPerPusher);
    if (started[p]) {
      EXPECT_GT(s, last[p]);
    }
    started[p] = true;
    last[p] = s;
  }
}

}  // namespace
}  // namespace tessera::indexer
