/*
 * Runs a bounded queue between threads, and a one-value channel, through hand-over, waiting and
 * shutdown. Handles of the bounded channel can be copied, and the channel ends for one side when
 * the last handle of the other is gone. Values still queued are delivered before recv reports the
 * end with nullopt. Tests therefore drop the handles they no longer need, since a forgotten sender
 * would keep a receiver waiting forever.
 */
#include "tessera/core/channel.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tessera::core {
namespace {

TEST(ChannelTest, ValuesComeOutInOrderAndEndWithTheLastSender) {
  auto [sender, receiver] = bounded_channel<int>(4);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(i).has_value());
  Receiver<int> copy = receiver;  // every copy reads the same queue
  EXPECT_EQ(receiver.recv(), 0);
  EXPECT_EQ(copy.recv(), 1);
  EXPECT_EQ(copy.try_recv(), 2);
  // Empty with a sender still alive looks the same here as ended; recv would block.
  EXPECT_EQ(copy.try_recv(), std::nullopt);
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(ChannelTest, ASendWithoutReceiversGivesTheValueBack) {
  auto [sender, receiver] = bounded_channel<std::string>(1);
  { auto gone = std::move(receiver); }
  // The queue has room for one, so the failure comes from the missing receiver.
  auto sent = sender.send("kept");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "kept");
}

TEST(ChannelTest, AFullChannelWaitsForRoom) {
  auto [sender, receiver] = bounded_channel<int>(2);
  // The thread has its own copy of the sender, so once the original is dropped the loop below ends
  // with the producer.
  std::thread producer([s = sender] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.send(i).has_value());
  });
  { auto gone = std::move(sender); }
  std::vector<int> got;
  while (auto v = receiver.recv()) got.push_back(*v);
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

// Senders and receivers woken only when they wait, senders not before the
// queue is half empty: with several of each, over capacities whose half rounds
// differently, and receivers that also poll and wait with a timeout, every
// value arrives once and each sender's values in the order it sent them.
TEST(ChannelTest, ManySendersAndReceiversOverAFullQueue) {
  constexpr int kSenders = 3;
  constexpr int kPerSender = 3000;
  for (const std::size_t capacity : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    auto [sender, receiver] = bounded_channel<int>(capacity);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([s, out = sender] {
        // Sender s uses its own block of numbers, so v / kPerSender names the sender: 6001 is the
        // second value of sender 2.
        for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(out.send(s * kPerSender + i).has_value());
      });
    }
    { auto gone = std::move(sender); }
    // Sized before the threads start, because each holds a reference to its own element; the
    // vectors are read after the joins and need no lock.
    std::vector<std::vector<int>> got(3);
    std::vector<std::thread> receivers;
    for (int r = 0; r < 3; ++r) {
      receivers.emplace_back([r, in = receiver, &mine = got[r]] {
        for (int n = 0;; ++n) {
          std::optional<int> v;
          if (r == 1) {
            v = in.recv_for(std::chrono::milliseconds(1));
            // A nullopt may be a timeout, and a value may have arrived between it and the
            // disconnect, so look once more before leaving.
            if (!v && in.disconnected()) v = in.try_recv();
            if (!v && in.disconnected()) return;
            if (!v) continue;
          } else {
            v = r == 2 && n % 2 == 0 ? in.try_recv() : std::nullopt;
            if (!v) v = in.recv();
            if (!v) return;
          }
          mine.push_back(*v);
        }
      });
    }
    for (auto& t : senders) t.join();
    for (auto& t : receivers) t.join();
    std::vector<int> all;
    for (const auto& mine : got) {
      // Order holds per sender within one receiver's takes, not across receivers; -1 lets value 0
      // pass.
      std::vector<int> last(kSenders, -1);
      for (int v : mine) {
        EXPECT_GT(v, last[v / kPerSender]) << "capacity " << capacity;
        last[v / kPerSender] = v;
      }
      all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), std::size_t{kSenders * kPerSender}) << "capacity " << capacity;
    // Sorted, the values have to be exactly 0 to 8999, which rules out losses and duplicates.
    for (int i = 0; i < kSenders * kPerSender; ++i) ASSERT_EQ(all[i], i) << "capacity " << capacity;
  }
}

TEST(OneshotTest, ValueOrNothingWhenTheSenderIsDropped) {
  auto [tx, rx] = oneshot<int>();
  std::thread task([tx = std::move(tx)]() mutable { tx.send(7); });
  EXPECT_EQ(std::move(rx).recv(), 7);
  task.join();

  auto [dropped_tx, dropped_rx] = oneshot<int>();
  { auto gone = std::move(dropped_tx); }
  EXPECT_EQ(std::move(dropped_rx).recv(), std::nullopt);
}

}  // namespace
}  // namespace tessera::core
