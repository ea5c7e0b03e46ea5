/*
 * Checks bit packing at three levels: choosing a width for a value range, writing and reading
 * fixed-width values, and packing a growing list in blocks. Packed bytes are compared with
 * hand-computed ones, read back through the unpacker, or checked against a bit-by-bit reading of
 * the same data. Random inputs come from fixed seeds, so a failure repeats on the next run.
 */
#include "tessera/bitpacker/bitpacker.h"

#include <gtest/gtest.h>

#include <random>

namespace tessera::bitpacker {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ComputeNumBitsTest, Table) {
  // Widths 57 to 63 are never expected: an amplitude needing 57 bits goes straight to 64. A 56-bit
  // value starting at bit 7 of a byte still ends within eight bytes, which a 57-bit one might not.
  const std::pair<std::uint64_t, int> cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {3, 2}, {255, 8}, {256, 9}, {(1ull << 56) - 1, 56}, {1ull << 56, 64}, {~0ull, 64},
  };
  for (const auto& [amplitude, bits] : cases) EXPECT_EQ(compute_num_bits(amplitude), bits) << amplitude;
}

TEST(BitPackerTest, KnownBytes) {
  Bytes out;
  BitPacker p;
  for (std::uint64_t v : {1, 2, 3}) p.write(v, 2, out);
  p.close(out);
  // Values fill each byte from its low bits: 1 + (2 << 2) + (3 << 4) = 57 = 0x39. Closing adds
  // seven zero bytes.
  EXPECT_EQ(out, (Bytes{0x39, 0, 0, 0, 0, 0, 0, 0}));

  Bytes zero;
  BitPacker z;
  for (int i = 0; i < 10; ++i) z.write(0, 0, zero);
  z.close(zero);
  // Ten values of width 0 take no data bytes, leaving just the seven from close.
  EXPECT_EQ(zero, Bytes(7, 0));

  // The sink form writes the same bytes.
  common::VecWriter w;
  BitPacker q;
  for (std::uint64_t v : {1, 2, 3}) ASSERT_TRUE(q.write(v, 2, w));
  ASSERT_TRUE(q.close(w));
  EXPECT_EQ(w.bytes(), out);
}

TEST(BitPackerTest, RoundTripEveryWidth) {
  std::mt19937_64 rng(42);
  for (int width : {0, 1, 2, 3, 7, 8, 9, 13, 31, 32, 33, 55, 56, 64}) {
    const std::uint64_t mask = low_bits_mask(width);
    std::vector<std::uint64_t> values(300);
    for (auto& v : values) v = rng() & mask;
    if (width > 0) values[5] = mask;  // the widest value
    Bytes out;
    BitPacker p;
    for (auto v : values) p.write(v, static_cast<std::uint8_t>(width), out);
    p.close(out);
    // Data bits round up to whole bytes before the padding: 300 values of 13 bits are 3900 bits,
    // so 488 + 7 = 495 bytes.
    EXPECT_EQ(out.size(), (values.size() * width + 7) / 8 + 7) << width;
    const BitUnpacker u(static_cast<std::uint8_t>(width));
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(u.get(i, out), values[i]) << width << " " << i;
  }
}

TEST(BitUnpackerTest, CutDataReadsZerosInsteadOfBeyondTheEnd) {
  const Bytes data{0xFF, 0xFF, 0xFF};
  const BitUnpacker u(8);
  EXPECT_EQ(u.get(0, data), 0xFFu);
  EXPECT_EQ(u.get(2, data), 0xFFu);
  EXPECT_EQ(u.get(3, data), 0u);
  EXPECT_EQ(u.get(1'000'000, data), 0u);
  const BitUnpacker wide(64);
  // Three of the eight bytes exist; the missing upper five count as zero.
  EXPECT_EQ(wide.get(0, data), 0xFFFFFFu);
  EXPECT_EQ(BitUnpacker(0).get(5, {}), 0u);
}

TEST(BitUnpackerTest, RandomDataWidthsAndIndicesStayInBounds) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 5000; ++round) {
    Bytes data(rng() % 24);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const auto width = static_cast<std::uint8_t>(rng() % 65);
    const BitUnpacker u(width);
    const std::uint64_t index = rng() % 64;
    const std::uint64_t v = u.get(index, data);
    // Holds for reads past the end too: no bits above the width may leak from neighbouring values.
    EXPECT_EQ(v & ~low_bits_mask(width), 0u);
    // Reads of whole values inside the data agree with the bit string.
    if ((index + 1) * width <= data.size() * 8) {
      std::uint64_t expected = 0;
      for (int bit = 0; bit < width; ++bit) {
        const std::uint64_t at = index * width + bit;
        expected |= static_cast<std::uint64_t>((data[at / 8] >> (at % 8)) & 1) << bit;
      }
      EXPECT_EQ(v, expected);
    }
  }
}

TEST(BlockedBitpackerTest, BlocksBufferAndMemory) {
  auto packer = blocked_bitpacker_new();
  EXPECT_EQ(packer.size(), 0u);
  for (std::uint64_t i = 0; i < 130; ++i) packer.add(1000 + i * 3);
  EXPECT_EQ(packer.num_blocks(), 1u);
  EXPECT_EQ(packer.num_buffered(), 2u);
  // Index 129 is still in the buffer, while 0 and 127 are the two ends of the packed block.
  EXPECT_EQ(packer.get(129), 1000u + 129 * 3);
  EXPECT_EQ(packer.get(0), 1000u);
  EXPECT_EQ(packer.get(127), 1000u + 127 * 3);
  EXPECT_GE(packer.mem_usage(), 72u + 8 * 128);
  std::vector<std::uint64_t> all(packer.begin(), packer.end());
  ASSERT_EQ(all.size(), 130u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], 1000u + i * 3);
}

TEST(BlockedBitpackerTest, MixedWidthsIncludingConstantAndFullRange) {
  std::mt19937_64 rng(3);
  BlockedBitpacker packer;
  std::vector<std::uint64_t> expected;
  for (int block = 0; block < 5; ++block) {
    for (int i = 0; i < 128; ++i) {
      std::uint64_t v;
      switch (block) {
        case 0: v = 77; break;                  // width 0
        case 1: v = rng(); break;               // width 64
        case 2: v = rng() & 0xFF; break;
        case 3: v = (1ull << 56) + (rng() & ((1ull << 56) - 1)); break;
        default: v = ~0ull - (rng() & 0xF); break;
      }
      expected.push_back(v);
      packer.add(v);
    }
  }
  // One value beyond the five full blocks makes flush handle a partly filled one.
  packer.add(5);
  expected.push_back(5);
  packer.flush();
  EXPECT_EQ(packer.num_buffered(), 0u);
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(packer.get(i), expected[i]) << i;
}

}  // namespace
}  // namespace tessera::bitpacker
