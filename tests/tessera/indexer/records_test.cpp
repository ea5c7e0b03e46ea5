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

// Appends operations with opstamps first, first + 1, ... to the batch.
void fill(AddBatch& batch, std::size_t n, Opstamp first) {
  for (std::size_t i = 0; i < n; ++i) {
    schema::Document doc;
    doc.add_u64(schema::Field(0), i);
    batch.push_back(AddOperation{first + i, std::move(doc)});
  }
}

// The batch holds exactly the opstamps first, first + 1, ... (n of them).
void expect_opstamps(const AddBatch& batch, std::size_t n, Opstamp first) {
  ASSERT_EQ(batch.size(), n);
  std::size_t i = 0;
  for (const AddOperation& op : batch.operations()) {
    EXPECT_EQ(op.opstamp, first + i) << n;
    EXPECT_EQ(op.document.len(), 1u);
    ++i;
  }
}

TEST(AddBatchTest, KeepsOrderInlineAndBeyondItsInlineRoomAndWhenRefilled) {
  // (operations, room reserved first)
  const std::pair<std::size_t, std::size_t> rows[] = {{0, 0}, {1, 0}, {4, 0}, {5, 0}, {9, 0},
                                                      {3, 2}, {4, 4}, {5, 5}, {9, 64}, {70, 64}};
  for (const auto& [n, room] : rows) {
    AddBatch batch;
    batch.reserve(room);
    fill(batch, n, 10);
    AddBatch moved = std::move(batch);
    EXPECT_TRUE(batch.empty());
    expect_opstamps(moved, n, 10);
    moved.erase_operations();
    EXPECT_TRUE(moved.empty());
    fill(moved, 6, 100);
    expect_opstamps(moved, 6, 100);
  }
}

// A batch of `n` operations given to `spent`; true when it was kept (moved from).
bool give(SpentBatches& spent, std::size_t n) {
  AddBatch batch;
  fill(batch, n, 0);
  spent.give(std::move(batch));
  if (!batch.empty()) {
    EXPECT_EQ(batch.size(), n);  // left to the giver whole
  }
  return batch.empty();
}

TEST(SpentBatchesTest, KeepsUpToItsCapacityAndHandsThemBackEmpty) {
  SpentBatches spent;
  for (std::size_t i = 0; i < SpentBatches::kCapacity; ++i) EXPECT_TRUE(give(spent, 5 + i)) << i;
  EXPECT_FALSE(give(spent, 3));
  // Each take makes room for one more.
  AddBatch batch = spent.take();
  EXPECT_TRUE(batch.empty());
  fill(batch, 70, 7);
  expect_opstamps(batch, 70, 7);
  EXPECT_TRUE(give(spent, 2));
  EXPECT_FALSE(give(spent, 2));
  for (std::size_t i = 0; i < SpentBatches::kCapacity; ++i) EXPECT_TRUE(spent.take().empty()) << i;
  EXPECT_TRUE(give(spent, 1));
  spent.clear();
  for (std::size_t i = 0; i < SpentBatches::kCapacity; ++i) EXPECT_TRUE(give(spent, 1)) << i;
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
