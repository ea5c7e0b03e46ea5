/*
 * Checks the skip index, which leads from a document number to the checkpoint of the block holding
 * it. A checkpoint pairs a document range with a byte range, both with exclusive ends, and each
 * must start where the one before it stops. The builder serialises checkpoints in groups of up to
 * eight and sums up a full group as one checkpoint in the layer above. The tests decode the
 * written bytes by hand, or open them and compare seeks, cursor and sorted blocks with the input.
 * Damaged bytes must give an error or no result, and the block table must agree with seeking.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "tessera/common/owned_bytes.h"
#include "tessera/common/vint.h"
#include "tessera/store/block_table.h"
#include "tessera/store/checkpoint.h"
#include "tessera/store/skip_index.h"
#include "tessera/store/skip_index_builder.h"

namespace tessera::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

// n consecutive blocks of `docs` documents and `bytes` bytes each.
std::vector<Checkpoint> consecutive(std::size_t n, std::uint32_t docs = 3, std::uint64_t bytes = 100) {
  std::vector<Checkpoint> out;
  for (std::size_t i = 0; i < n; ++i) {
    // With the defaults, i = 2 gives documents 6..9 and bytes 200..300. Each start equals the
    // previous end, which the builder insists on.
    const auto d = static_cast<std::uint32_t>(i) * docs;
    out.push_back({d, d + docs, i * bytes, (i + 1) * bytes});
  }
  return out;
}

Bytes build(const std::vector<Checkpoint>& checkpoints) {
  SkipIndexBuilder builder;
  for (const auto& c : checkpoints) builder.insert(c);
  Bytes out;
  builder.write(out);
  return out;
}

std::vector<Checkpoint> decode_all(std::span<const std::uint8_t> bytes) {
  std::vector<Checkpoint> all;
  std::vector<Checkpoint> block;
  // Decoding moves the span past the block it read and replaces the contents of `block`, so each
  // pass appends only new checkpoints until the layer is used up.
  while (!bytes.empty()) {
    EXPECT_TRUE(DecodeCheckpointBlock(bytes, block));
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

TEST(CheckpointBlock, EncodesCountStartsAndLengths) {
  const std::vector<Checkpoint> cps{{0, 3, 0, 100}, {3, 5, 100, 180}};
  Bytes out;
  EncodeCheckpointBlock(cps, out);
  // A VInt carries seven bits a byte, lowest first, and its last byte has the high bit set. The
  // bytes read: count 2, first document 0, first byte 0, then document and byte lengths 3, 100 and
  // 2, 80 (0xD0 is 0x80 + 80). Later starts are not stored, as they follow from the lengths.
  EXPECT_EQ(out, (Bytes{0x82, 0x80, 0x80, 0x83, 0xE4, 0x82, 0xD0}));

  std::span<const std::uint8_t> in(out);
  std::vector<Checkpoint> back;
  ASSERT_TRUE(DecodeCheckpointBlock(in, back));
  EXPECT_EQ(back, cps);
  EXPECT_TRUE(in.empty());

  Bytes empty;
  EncodeCheckpointBlock({}, empty);
  EXPECT_EQ(empty, Bytes{0x80});
}

TEST(CheckpointBlock, RejectsMalformedBlocks) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // 0x01 lacks the high bit that ends a VInt, so the number is cut. 0xFF states 127 checkpoints
  // with four bytes left. In the overflow case four 0x7F bytes fill the low 28 bits and 0x8F the
  // top four.
  const Case cases[] = {
      {"empty input", {}},
      {"cut count", {0x01}},
      {"count larger than the bytes", {0xFF, 0x80, 0x80, 0x81, 0x81}},
      {"cut after the starts", {0x81, 0x80, 0x80}},
      {"cut byte length", {0x81, 0x80, 0x80, 0x81}},
      // doc start 2^32 - 1 plus one document leaves the u32 range
      {"doc range overflow", {0x81, 0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0x80, 0x81, 0x81}},
  };
  for (const auto& c : cases) {
    std::span<const std::uint8_t> in(c.bytes);
    std::vector<Checkpoint> out;
    EXPECT_FALSE(DecodeCheckpointBlock(in, out)) << c.name;
  }
}

TEST(SkipIndexBuilder, EmptyStoreIsZeroLayers) { EXPECT_EQ(build({}), Bytes{0x80}); }

TEST(SkipIndexBuilder, EightBlocksMakeTwoLayersTopFirst) {
  const auto cps = consecutive(8);
  const Bytes bytes = build(cps);
  std::span<const std::uint8_t> in(bytes);
  // Each read moves `in` forward. After the layer count and one end offset per layer, `in` starts
  // at the first layer, which is where the offsets count from.
  ASSERT_EQ(*common::vint_read(in), 2u);
  const auto end_top = *common::vint_read(in);
  const auto end_all = *common::vint_read(in);
  ASSERT_EQ(end_all, in.size());

  // Layer 1, written first: one checkpoint covering the whole of layer 0.
  const auto top = decode_all(in.subspan(0, end_top));
  ASSERT_EQ(top.size(), 1u);
  // Above layer 0 the byte range locates a serialised block within the layer below, counted from
  // that layer's start, and not data in the store.
  EXPECT_EQ(top[0], (Checkpoint{0, 24, 0, end_all - end_top}));
  // Layer 0: the eight block checkpoints in one serialised block.
  EXPECT_EQ(decode_all(in.subspan(end_top)), cps);
}

TEST(SkipIndexBuilder, NinthBlockCarryJoinsLayerOne) {
  const auto cps = consecutive(9);
  const Bytes bytes = build(cps);
  std::span<const std::uint8_t> in(bytes);
  ASSERT_EQ(*common::vint_read(in), 2u);
  const auto end_top = *common::vint_read(in);
  (void)*common::vint_read(in);
  const auto top = decode_all(in.subspan(0, end_top));
  // The first eight checkpoints fill a group covering documents 0..24. The ninth is left over, and
  // writing the index must still give it a parent, 24..27, or seeks could not reach it from the
  // top.
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].doc_start, 0u);
  EXPECT_EQ(top[0].doc_end, 24u);
  EXPECT_EQ(top[1].doc_start, 24u);
  EXPECT_EQ(top[1].doc_end, 27u);
  EXPECT_TRUE(top[1].follows(top[0]));
  EXPECT_EQ(decode_all(in.subspan(end_top)), cps);
}

TEST(SkipIndexBuilderDeath, CheckpointThatDoesNotFollowStops) {
  SkipIndexBuilder builder;
  builder.insert({0, 3, 0, 100});
  // The bytes do continue at 100, so the document gap between 3 and 4 alone has to stop the
  // insert.
  EXPECT_DEATH(builder.insert({4, 5, 100, 120}), "assertion failed: checkpoint.follows\\(prev_checkpoint\\)");
}

TEST(SkipIndex, SeeksEveryDocumentThroughSeveralLayers) {
  // 700 blocks of varying sizes: 4 layers (700 > 8^3).
  std::vector<Checkpoint> cps;
  std::uint32_t doc = 0;
  std::uint64_t byte = 0;
  for (std::uint32_t i = 0; i < 700; ++i) {
    const std::uint32_t docs = 1 + i % 5;
    const std::uint64_t bytes = 50 + (i * 37) % 400;
    cps.push_back({doc, doc + docs, byte, byte + bytes});
    doc += docs;
    byte += bytes;
  }
  auto index = SkipIndex::open(common::OwnedBytes(build(cps)));
  ASSERT_TRUE(index) << index.error().message();
  // Grouping by eight gives 700, 88, 11 and 2 checkpoints. The top layer needs no single root.
  EXPECT_EQ(index->num_layers(), 4u);

  std::size_t block = 0;
  for (std::uint32_t d = 0; d < doc; ++d) {
    while (cps[block].doc_end <= d) ++block;
    const auto found = index->seek(d);
    ASSERT_TRUE(found) << d;
    ASSERT_EQ(*found, cps[block]) << d;
  }
  // Document ends are exclusive, so the total count is the first number not found.
  EXPECT_FALSE(index->seek(doc));

  std::vector<Checkpoint> listed;
  auto cursor = index->checkpoints();
  while (auto c = cursor.next()) listed.push_back(*c);
  EXPECT_EQ(listed, cps);
}

TEST(SkipIndex, OneBlockStore) {
  auto index = SkipIndex::open(common::OwnedBytes(build({{0, 5, 0, 300}})));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->num_layers(), 1u);
  EXPECT_EQ(index->seek(0), (Checkpoint{0, 5, 0, 300}));
  EXPECT_EQ(index->seek(4), (Checkpoint{0, 5, 0, 300}));
  EXPECT_FALSE(index->seek(5));
}

TEST(SkipIndex, NoLayersFindsNothing) {
  auto index = SkipIndex::open(common::OwnedBytes(Bytes{0x80}));
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->seek(0));
  auto cursor = index->checkpoints();
  EXPECT_FALSE(cursor.next());
}

TEST(SkipIndex, OpenRejectsBrokenOffsets) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // 0xFF 0x81 is 127 + 128 = 255 layers with no offsets behind it. The third case ends its layer
  // at 5 with one byte of data, and the fourth has ends 2, then 1.
  const Case cases[] = {
      {"nothing", {}},
      {"cut layer count", {0x01}},
      {"more layers than bytes", {0xFF, 0x81}},
      {"offset past the data", {0x81, 0x85, 0x80}},
      {"offsets going backwards", {0x82, 0x82, 0x81, 0x80, 0x80}},
      {"cut offset", {0x81, 0x01}},
  };
  for (const auto& c : cases) {
    auto index = SkipIndex::open(common::OwnedBytes(c.bytes));
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error().kind(), TesseraError::Kind::DataCorruption) << c.name;
  }
}

// Blocks of varying sizes.
std::vector<Checkpoint> varied(std::uint32_t n) {
  std::vector<Checkpoint> cps;
  std::uint32_t doc = 0;
  std::uint64_t byte = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t docs = 1 + i % 5;
    const std::uint64_t bytes = 50 + (i * 37) % 400;
    cps.push_back({doc, doc + docs, byte, byte + bytes});
    doc += docs;
    byte += bytes;
  }
  return cps;
}

TEST(SkipIndex, SortedBlocksOfWhatTheBuilderWritesAreLayerZero) {
  // Counts just below, at and just past a full group of eight, and at and past 64, where another
  // layer begins.
  for (std::uint32_t n : {0u, 1u, 7u, 8u, 9u, 64u, 65u, 700u}) {
    const auto cps = varied(n);
    auto index = SkipIndex::open(common::OwnedBytes(build(cps)));
    ASSERT_TRUE(index);
    const auto sorted = index->sorted_blocks();
    ASSERT_TRUE(sorted) << n;
    EXPECT_EQ(*sorted, cps) << n;
  }
}

TEST(SkipIndex, BlockTableFindsWhatSeekingTheLayersFindsEvenWhenDamaged) {
  const auto cps = varied(100);  // three layers
  const Bytes good = build(cps);
  const std::uint32_t docs = cps.back().doc_end;
  std::mt19937 rng(4);
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes bad = good;
    for (int flips = 0; flips < 1 + round % 3; ++flips) {
      // The first four bytes, starting with the layer count, stay intact. The fixed seed repeats
      // the same damage on every run.
      bad[4 + rng() % (bad.size() - 4)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    auto index = SkipIndex::open(common::OwnedBytes(bad));
    if (!index) continue;
    const auto sorted = index->sorted_blocks();
    // The table is compared only when the sorted blocks are granted. Refusing is a valid answer to
    // damage.
    if (!sorted) {
      ++refused;
      continue;
    }
    const BlockTable table(*sorted);
    for (std::uint32_t d = 0; d < docs + 3; ++d) {
      const Checkpoint* found = table.find(d);
      ASSERT_EQ(found ? std::optional(*found) : std::nullopt, index->seek(d)) << round << " " << d;
    }
  }
  // Keeps the loop from passing without sorted_blocks ever noticing damage.
  EXPECT_GT(refused, 100);
}

TEST(SkipIndex, UpperLayerPointingOutsideLowerLayerFindsNothing) {
  // Two layers: the top checkpoint claims bytes 0..200 of a 7-byte layer 0.
  Bytes top;
  EncodeCheckpointBlock(std::vector<Checkpoint>{{0, 5, 0, 200}}, top);
  Bytes bottom;
  EncodeCheckpointBlock(std::vector<Checkpoint>{{0, 5, 0, 10}}, bottom);
  Bytes bytes;
  common::vint_append(2, bytes);
  common::vint_append(top.size(), bytes);
  // Ends are cumulative: the top layer ends at its own size, and layer 0 runs from there to the
  // sum.
  common::vint_append(top.size() + bottom.size(), bytes);
  bytes.insert(bytes.end(), top.begin(), top.end());
  bytes.insert(bytes.end(), bottom.begin(), bottom.end());
  auto index = SkipIndex::open(common::OwnedBytes(bytes));
  // The offsets are in order and within the data, so opening succeeds. The bad range matters only
  // once a seek follows it down.
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->seek(0));
  // Layer 0 is well formed by itself, yet the blocks are refused because the layer above does not
  // match it.
  EXPECT_FALSE(index->sorted_blocks());
}

}  // namespace
}  // namespace tessera::store
