// Opstamps, operation batches and the writer status.
#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/indexer/index_writer_status.h"
#include "tessera/indexer/operation.h"
#include "tessera/indexer/stamper.h"

namespace tessera::indexer {
namespace {

TEST(StamperTest, CountsFromItsStartWithoutDuplicatesAcrossThreads) {
  Stamper fresh;
  EXPECT_EQ(fresh.stamp(), 0u);
  EXPECT_EQ(fresh.stamp(), 1u);
  Stamper shared = fresh;  // copies share the counter
  EXPECT_EQ(shared.stamp(), 2u);
  EXPECT_EQ(Stamper(7).stamp(), 7u);

  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  Stamper stamper;
  std::vector<std::vector<Opstamp>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) taken[t].push_back(stamper.stamp());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<Opstamp> all;
  for (const auto& list : taken) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), std::size_t{kThreads * kPerThread});
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i);
  EXPECT_EQ(stamper.peek(), all.size());
}

TEST(AddBatchTest, KeepsOrderInlineAndBeyondItsInlineRoom) {
  // (operations, room reserved first)
  const std::pair<std::size_t, std::size_t> rows[] = {{0, 0}, {1, 0}, {4, 0}, {5, 0}, {9, 0},
                                                      {3, 2}, {4, 4}, {5, 5}, {9, 64}, {70, 64}};
  for (const auto [n, room] : rows) {
    AddBatch batch;
    batch.reserve(room);
    for (std::size_t i = 0; i < n; ++i) {
      schema::Document doc;
      doc.add_u64(schema::Field(0), i);
      batch.push_back(AddOperation{i + 10, std::move(doc)});
    }
    AddBatch moved = std::move(batch);
    EXPECT_TRUE(batch.empty());
    ASSERT_EQ(moved.size(), n);
    std::size_t i = 0;
    for (const AddOperation& op : moved) {
      EXPECT_EQ(op.opstamp, i + 10) << n;
      EXPECT_EQ(op.document.len(), 1u);
      ++i;
    }
  }
}

TEST(IndexWriterStatusTest, ADisarmedGuardLeavesTheStatusAlive) {
  auto [sender, receiver] = core::bounded_channel<AddBatch>(4);
  auto status = std::make_shared<IndexWriterStatus>(std::move(receiver));
  {
    KillGuard guard(status);
    guard.disarm();
  }
  EXPECT_TRUE(status->is_alive());
  auto copy = status->receiver();
  ASSERT_TRUE(copy.has_value());
  // Every copy receives from the same queue.
  ASSERT_TRUE(sender.send(AddBatch()).has_value());
  EXPECT_TRUE(status->receiver()->try_recv().has_value());
  EXPECT_FALSE(copy->try_recv().has_value());
}

TEST(IndexWriterStatusTest, AnArmedGuardKillsTheStatusOnce) {
  auto [sender, receiver] = core::bounded_channel<AddBatch>(4);
  auto status = std::make_shared<IndexWriterStatus>(std::move(receiver));
  { KillGuard first(status); }
  EXPECT_FALSE(status->is_alive());
  EXPECT_FALSE(status->receiver().has_value());
  // The status held the last receiving end: it was released, so sending fails.
  EXPECT_FALSE(sender.send(AddBatch()).has_value());
  { KillGuard second(status); }  // a second kill changes nothing
  EXPECT_FALSE(status->is_alive());
  EXPECT_FALSE(status->receiver().has_value());
}

}  // namespace
}  // namespace tessera::indexer
