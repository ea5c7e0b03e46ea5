/*
 * Exercises a byte list that keeps its first 16 bytes in the list object itself and puts later
 * ones in blocks inside a MemoryArena. Each test holds an ArenaByteList next to its arena and
 * passes both to every write and read, because the list only stores addresses into that arena.
 * What was written comes back as one flat byte vector, and integers are decoded from that vector,
 * so block borders must leave no trace in it. The last test runs the arena out of room to check
 * that a refused write changes nothing.
 */
#include "tessera/postings/expull.h"

#include <gtest/gtest.h>

#include <random>

#include "tessera/common/vint.h"

namespace tessera::postings {
namespace {

std::vector<std::uint8_t> read_all(const ArenaByteList& list, const MemoryArena& arena) {
  std::vector<std::uint8_t> out;
  expull_read_to_end(list, arena, out);
  return out;
}

TEST(ArenaByteList, RoomLeftOpensABlockAtEveryMultipleOf32768) {
  struct Case {
    std::uint32_t len;
    std::uint32_t room;
  };
  // Up to 32768 the borders are powers of two, beyond it multiples of 32768: length 33 leaves 64 -
  // 33 = 31, length 65537 leaves 98304 - 65537 = 32767. A room of 0 means that the next byte has
  // to open a block.
  const Case cases[] = {
      {17, 15}, {31, 1}, {32, 0}, {33, 31}, {64, 0}, {32767, 1}, {32768, 0}, {32769, 32767},
      {65535, 1}, {65536, 0}, {65537, 32767}, {98304, 0}, {131072, 0}, {131073, 32767},
  };
  for (const Case& c : cases) EXPECT_EQ(expull_room_left(c.len), c.room) << c.len;
}

TEST(ArenaByteList, BlocksOpenAtTheDoublingPositionsThenEvery32768Bytes) {
  MemoryArena arena;
  ArenaByteList list;
  std::vector<std::uint32_t> opened_at;  // 1-based position of the byte that opened a block
  std::vector<std::uint8_t> expected;
  for (std::uint32_t i = 0; i < 200'000; ++i) {
    // Tail and length are taken before the write, since the check below compares them with the
    // values after it.
    const Addr tail = list.tail;
    const std::uint32_t len = list.len;
    const auto byte = static_cast<std::uint8_t>(i * 7 + 3);
    ASSERT_TRUE(expull_write_bytes(list, arena, &byte, 1).has_value());
    expected.push_back(byte);
    // Inside a block a one-byte write moves the tail by exactly one, so a different step means a
    // new block. The 17th byte is recognised by length instead: before it there is no block whose
    // tail could be compared.
    if (list.len == 17 || (len >= 17 && list.tail != tail + 1)) opened_at.push_back(i + 1);
    if (i + 1 == 16) {
      EXPECT_EQ(list.head, NULL_ADDR) << "16 bytes fit inline";
    }
  }
  std::vector<std::uint32_t> want = {17};
  // 33 is followed by 2 * 33 - 1 = 65, then 129, and so on up to 32769. From 65537 on the distance
  // stays at 32768.
  for (std::uint32_t start = 33; start <= 32769; start = 2 * start - 1) want.push_back(start);
  for (std::uint32_t start = 65537; start <= 200'000; start += 32768) want.push_back(start);
  EXPECT_EQ(opened_at, want);
  EXPECT_EQ(list.len, 200'000u);
  EXPECT_EQ(read_all(list, arena), expected);
}

TEST(ArenaByteList, VIntsAcrossBlockBordersRoundTrip) {
  MemoryArena arena;
  ArenaByteList list;
  std::mt19937 rng(11);
  std::vector<std::uint32_t> values;
  for (int i = 0; i < 300'000; ++i) {
    // Picking the bit width first gives short and long values alike, so VInts of one to five bytes
    // fall on the borders. Width 0 is handled apart, as it would ask for a shift by 32.
    const int bits = static_cast<int>(rng() % 33);
    const std::uint32_t v = bits == 0 ? 0 : static_cast<std::uint32_t>(rng() >> (32 - bits));
    values.push_back(v);
    ASSERT_TRUE(expull_write_u32(list, arena, v).has_value());
  }
  const auto bytes = read_all(list, arena);
  ASSERT_EQ(bytes.size(), list.len);
  std::span<const std::uint8_t> cursor(bytes);
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(common::vint_read_u32_unchecked(cursor), values[i]) << i;
  // An empty cursor shows that the decoded values account for every byte, with none left over.
  EXPECT_TRUE(cursor.empty());
}

TEST(ArenaByteList, ShortListsStayInline) {
  MemoryArena arena;
  ArenaByteList list;
  ASSERT_TRUE(expull_write_u32(list, arena, 300).has_value());  // 2 bytes
  ASSERT_TRUE(expull_write_u32(list, arena, 5).has_value());
  EXPECT_EQ(list.len, 3u);
  EXPECT_EQ(list.head, NULL_ADDR);
  // The low seven bits come first and the high bit marks the last byte: 300 = 2 * 128 + 44 gives
  // 0x2C, 0x82, and 5 gives 0x85.
  EXPECT_EQ(read_all(list, arena), (std::vector<std::uint8_t>{0x2C, 0x82, 0x85}));
  // A 5-byte VInt written at 14 spills 3 bytes into the first block.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(expull_write_u32(list, arena, 1).has_value());
  ASSERT_TRUE(expull_write_u32(list, arena, 0xFFFFFFFF).has_value());
  EXPECT_EQ(list.len, 19u);
  EXPECT_NE(list.head, NULL_ADDR);
  std::vector<std::uint8_t> bytes = read_all(list, arena);
  std::span<const std::uint8_t> cursor(bytes);
  EXPECT_EQ(common::vint_read_u32_unchecked(cursor), 300u);
  EXPECT_EQ(common::vint_read_u32_unchecked(cursor), 5u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(common::vint_read_u32_unchecked(cursor), 1u);
  EXPECT_EQ(common::vint_read_u32_unchecked(cursor), 0xFFFFFFFFu);
}

TEST(ArenaByteList, AWriteTheArenaRefusesLeavesTheListUnchanged) {
  MemoryArena arena(3);
  ArenaByteList list;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(expull_write_u32(list, arena, 1).has_value());
  // 17 bytes: the first block exists; fill every page so the next block cannot open.
  ASSERT_TRUE(expull_write_u32(list, arena, 1).has_value());
  // Whole-page requests use up the ceiling of three pages, then single bytes use up what the
  // current page may still have.
  while (arena.allocate(PAGE_SIZE).has_value()) {
  }
  while (arena.allocate(1).has_value()) {
  }
  // These 15 bytes fill the block that is already open, so they succeed although the arena is
  // full.
  for (int i = 17; i < 32; ++i) ASSERT_TRUE(expull_write_u32(list, arena, 2).has_value());
  const ArenaByteList before = list;
  const auto refused = expull_write_u32(list, arena, 0xFFFFFFFF);  // crosses into block 2
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ArenaError::Full);
  // The length is still 32, so none of the five bytes of the refused value was counted.
  EXPECT_EQ(list.len, before.len);
  EXPECT_EQ(list.tail, before.tail);
  const auto bytes = read_all(list, arena);
  EXPECT_EQ(bytes.size(), 32u);
}

}  // namespace
}  // namespace tessera::postings
