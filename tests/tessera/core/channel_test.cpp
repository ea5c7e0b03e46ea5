#include "tessera/core/channel.h"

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
  EXPECT_EQ(copy.try_recv(), std::nullopt);
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(ChannelTest, ASendWithoutReceiversGivesTheValueBack) {
  auto [sender, receiver] = bounded_channel<std::string>(1);
  { auto gone = std::move(receiver); }
  auto sent = sender.send("kept");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "kept");
}

TEST(ChannelTest, AFullChannelWaitsForRoom) {
  auto [sender, receiver] = bounded_channel<int>(2);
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
