/*
 * Checks the codec for 128-value blocks against fixed examples, an independent bit-by-bit packer
 * and its own output. The parameterised tests run once per supported implementation, and the usual
 * path is to ask for a block's width, pack with it, unpack with the same width and compare. Sorted
 * blocks are packed as differences between neighbours, the first one taken against an initial
 * value that must be the same for measuring, packing and unpacking. Random blocks come from a
 * generator with a fixed seed, so a failure repeats.
 */
#include "tessera/bitpacker/block_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace tessera::bitpacker {
namespace {

using Block = std::array<std::uint32_t, POSTINGS_BLOCK_LEN>;
using Kind = BlockBitPacker::Kind;

// Kinds the machine cannot run are dropped here, so they yield no tests at all instead of failing
// ones.
std::vector<Kind> supported_kinds() {
  std::vector<Kind> kinds;
  for (Kind k : {Kind::Scalar, Kind::Sse2, Kind::Sse41}) {
    if (BlockBitPacker::is_supported(k)) kinds.push_back(k);
  }
  return kinds;
}

// The layout written out bit by bit, straight from its definition: lane j holds
// v[j], v[j+4], ...; value k of a lane takes stream bits k*w .. k*w+w-1, LSB first;
// word m of lane j is the little-endian u32 at byte 16*m + 4*j.
std::vector<std::uint8_t> reference_pack(const Block& v, std::uint32_t w) {
  // 128 values of w bits fill 128 * w / 8 = 16 * w bytes, so width 0 gives an empty vector.
  std::vector<std::uint8_t> out(16 * w, 0);
  for (std::uint32_t i = 0; i < 128; ++i) {
    const std::uint32_t lane = i % 4, k = i / 4;
    for (std::uint32_t b = 0; b < w; ++b) {
      if (((v[i] >> b) & 1) == 0) continue;
      // With w = 7, v[5] is value 1 of lane 1. Its bit 0 is stream bit 7, which lands in byte 4 as
      // 0x80, and its bit 1 is stream bit 8, the lowest bit of byte 5.
      const std::uint32_t stream_bit = k * w + b;
      const std::uint32_t word = stream_bit / 32, bit = stream_bit % 32;
      // Setting single bits in bytes keeps the expected layout independent of the host's byte
      // order.
      out[16 * word + 4 * lane + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

// Assembles each word from its bytes, least significant first, so the comparison reads the same on
// any host.
std::vector<std::uint32_t> words_of(const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint32_t> words(n / 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = std::uint32_t{p[4 * i]} | std::uint32_t{p[4 * i + 1]} << 8 |
               std::uint32_t{p[4 * i + 2]} << 16 | std::uint32_t{p[4 * i + 3]} << 24;
  }
  return words;
}

Block random_block(std::mt19937& rng, std::uint32_t w) {
  Block b;
  // Shifting a 32-bit value by 32 is undefined, so full width gets its mask directly. Width 5
  // gives (1 << 5) - 1 = 31.
  const std::uint32_t mask = w == 32 ? ~0u : (w == 0 ? 0u : (1u << w) - 1);
  for (auto& x : b) x = static_cast<std::uint32_t>(rng()) & mask;
  // Make sure the width really is w.
  if (w > 0) b[rng() % 128] |= 1u << (w - 1);
  return b;
}

class BlockCodecKinds : public ::testing::TestWithParam<Kind> {
 protected:
  BlockBitPacker packer{GetParam()};
};

TEST_P(BlockCodecKinds, AlternatingBitsAtWidthOne) {
  Block v;
  // Four lanes over alternating bits put the even indices in lanes 0 and 2 and the odd ones in
  // lanes 1 and 3, so whole lanes become all zeros or all ones.
  for (std::uint32_t i = 0; i < 128; ++i) v[i] = i % 2;
  ASSERT_EQ(packer.block_num_bits(v), 1);
  std::array<std::uint8_t, 512> out{};
  ASSERT_EQ(packer.block_compress(v, out, 1), 16u);
  EXPECT_EQ(words_of(out.data(), 16),
            (std::vector<std::uint32_t>{0x00000000, 0xFFFFFFFF, 0x00000000, 0xFFFFFFFF}));
}

TEST_P(BlockCodecKinds, AllZeroBlockHasWidthZero) {
  Block zeros{};
  EXPECT_EQ(packer.block_num_bits(zeros), 0);
  std::array<std::uint8_t, 512> out;
  // A nonzero fill makes a stray write of zeros visible.
  out.fill(0xAB);
  EXPECT_EQ(packer.block_compress(zeros, out, 0), 0u);
  EXPECT_EQ(out[0], 0xAB);  // nothing written

  Block decoded;
  // Width 0 reads no input, yet the decoder must still overwrite all 128 outputs, which the old
  // sevens would reveal.
  decoded.fill(7);
  EXPECT_EQ(packer.block_decompress({}, decoded, 0), 0u);
  EXPECT_EQ(decoded, Block{});

  // Every difference from the initial value is zero, so the block is rebuilt from 1000 alone,
  // without a packed byte.
  Block same;
  same.fill(1000);
  EXPECT_EQ(packer.block_num_bits_sorted(1000, same), 0);
  EXPECT_EQ(packer.block_compress_sorted(1000, same, out, 0), 0u);
  EXPECT_EQ(packer.block_decompress_sorted(1000, {}, decoded, 0), 0u);
  EXPECT_EQ(decoded, same);
}

TEST_P(BlockCodecKinds, MaximumValueTakesFullWidth) {
  Block v{};
  // One large value decides the width of the whole block. At 32 bits the packed form takes 16 * 32
  // = 512 bytes, exactly the size of the buffer.
  v[77] = 0xFFFFFFFFu;
  ASSERT_EQ(packer.block_num_bits(v), 32);
  std::array<std::uint8_t, 512> out{};
  EXPECT_EQ(packer.block_compress(v, out, 32), 512u);
  Block back;
  EXPECT_EQ(packer.block_decompress(out, back, 32), 512u);
  EXPECT_EQ(back, v);
}

TEST_P(BlockCodecKinds, SortedBlocks) {
  struct Case {
    const char* name;
    std::uint32_t initial;
    std::uint32_t first;
    std::uint32_t step;
    std::uint32_t width;
  };
  // The width follows the largest difference, including the first one against the initial value.
  // Stride 3 from zero has only differences of 3, hence 2 bits; in the wrap-around row the first
  // difference, 21, needs 5 bits although the others are 1.
  const Case cases[] = {
      {"consecutive after initial", 41, 42, 1, 1},
      {"equal neighbours", 9, 9, 0, 0},
      {"stride 3 from zero", 0, 3, 3, 2},
      // The first difference wraps around 2^32: 5 - 0xFFFFFFF0 = 21.
      {"wrap-around", 0xFFFFFFF0u, 5, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block v;
    for (std::uint32_t i = 0; i < 128; ++i) v[i] = c.first + i * c.step;
    const std::uint32_t w = packer.block_num_bits_sorted(c.initial, v);
    EXPECT_EQ(w, c.width);
    std::array<std::uint8_t, 512> out{};
    EXPECT_EQ(packer.block_compress_sorted(c.initial, v, out, w), 16u * c.width);
    Block back;
    EXPECT_EQ(packer.block_decompress_sorted(c.initial, out, back, w), 16u * c.width);
    EXPECT_EQ(back, v);
  }
}

// Every implementation writes exactly the reference bytes and reads its own and
// every other implementation's blocks, for every width, plain and sorted, with
// and without the checks (the unchecked forms call the width's kernel straight).
TEST_P(BlockCodecKinds, ByteIdenticalToReferenceForEveryWidth) {
  std::mt19937 rng(1234);
  const BlockBitPacker scalar(Kind::Scalar);
  for (std::uint32_t w = 0; w <= 32; ++w) {
    SCOPED_TRACE(::testing::Message() << "width " << w);
    for (int round = 0; round < 8; ++round) {
      const Block v = random_block(rng, w);
      ASSERT_EQ(packer.block_num_bits(v), w);
      std::array<std::uint8_t, 512> out{};
      ASSERT_EQ(packer.block_compress(v, out, w), 16u * w);
      const auto expected = reference_pack(v, w);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
      Block back;
      packer.block_decompress(out, back, w);
      ASSERT_EQ(back, v);
      scalar.block_decompress(out, back, w);
      ASSERT_EQ(back, v);
      // The buffer already holds the right answer from the calls above, so it is spoiled first to
      // make the unchecked decoder prove itself.
      back.fill(0xDEAD);
      packer.block_decompress_unchecked(out.data(), back.data(), w);
      ASSERT_EQ(back, v);

      // Sorted: the random values are the differences.
      const std::uint32_t initial = static_cast<std::uint32_t>(rng());
      Block sorted;
      std::uint32_t acc = initial;
      // The running sum wraps modulo 2^32 at large widths, so the block need not be ascending.
      // Subtracting with the same wrap-around still gives back v[i].
      for (std::uint32_t i = 0; i < 128; ++i) sorted[i] = acc += v[i];
      ASSERT_EQ(packer.block_num_bits_sorted(initial, sorted), w);
      ASSERT_EQ(scalar.block_num_bits_sorted(initial, sorted), w);
      std::array<std::uint8_t, 512> sorted_out{};
      ASSERT_EQ(packer.block_compress_sorted(initial, sorted, sorted_out, w), 16u * w);
      // The differences are v itself, so sorted packing has to produce the same bytes as plain
      // packing of v.
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), sorted_out.begin()));
      packer.block_decompress_sorted(initial, sorted_out, back, w);
      ASSERT_EQ(back, sorted);
      scalar.block_decompress_sorted(initial, sorted_out, back, w);
      ASSERT_EQ(back, sorted);
      back.fill(0xDEAD);
      packer.block_decompress_sorted_unchecked(initial, sorted_out.data(), back.data(), w);
      ASSERT_EQ(back, sorted);
    }
  }
}

TEST_P(BlockCodecKinds, PackingLeavesBytesPastTheBlockAlone) {
  Block v;
  for (std::uint32_t i = 0; i < 128; ++i) v[i] = i;
  std::array<std::uint8_t, 512> out;
  out.fill(0xEE);
  // The largest value, 127, needs 7 bits, which makes 16 * 7 = 112 bytes. The rest of the buffer
  // must keep its fill.
  const std::size_t n = packer.block_compress(v, out, 7);
  ASSERT_EQ(n, 112u);
  for (std::size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
}

TEST_P(BlockCodecKinds, EncoderReportsWidthAndBytes) {
  BlockEncoder encoder(packer);
  Block v;
  for (std::uint32_t i = 0; i < 128; ++i) v[i] = 100 + 2 * i;
  // The first difference is 100 - 98 = 2 and the others are 2 as well, so 2 bits and 32 bytes are
  // enough.
  const auto sorted = encoder.compress_block_sorted(v, 98);
  EXPECT_EQ(sorted.num_bits, 2);
  EXPECT_EQ(sorted.bytes.size(), 32u);
  Block back;
  packer.block_decompress_sorted(98, sorted.bytes, back, sorted.num_bits);
  EXPECT_EQ(back, v);

  const auto plain = encoder.compress_block_unsorted(v);
  EXPECT_EQ(plain.num_bits, 9);  // 100 + 254 = 354 < 512
  // 9 bits per value make 16 * 9 = 144 bytes.
  EXPECT_EQ(plain.bytes.size(), 144u);
}

INSTANTIATE_TEST_SUITE_P(AllSupported, BlockCodecKinds, ::testing::ValuesIn(supported_kinds()),
                         [](const auto& info) {
                           std::string name(BlockBitPacker::kind_name(info.param));
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so dots are taken out.
                           std::erase(name, '.');
                           return name;
                         });

TEST(BlockCodec, DefaultPackerIsTheBestSupported) {
  EXPECT_EQ(BlockBitPacker().kind(), BlockBitPacker::best_supported());
  EXPECT_TRUE(BlockBitPacker::is_supported(Kind::Scalar));
}

TEST(BlockCodecDeathTest, ContractViolationsStop) {
  const BlockBitPacker packer;
  Block v{};
  std::array<std::uint8_t, 512> out{};
  EXPECT_DEATH(packer.block_compress(v, out, 33), "width above 32");
  Block back;
  // Width 2 needs 32 input bytes, and the span offers one fewer.
  EXPECT_DEATH(packer.block_decompress(std::span<const std::uint8_t>(out).first(31), back, 2),
               "smaller than");
}

}  // namespace
}  // namespace tessera::bitpacker
