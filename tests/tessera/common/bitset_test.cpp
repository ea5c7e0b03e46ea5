/*
 * Checks the growable-by-insert bit set and its read-only form, which is opened from bytes or made
 * from the first. The writable set has to keep its count exact through repeated inserts and
 * removals, and its serialised bytes have to open again with the same contents. Reading covers
 * lookup, iteration, skipping and intersection, with sizes chosen around the 64-bit word boundary,
 * where masks and word counts change.
 */
#include "tessera/common/bitset.h"

#include <gtest/gtest.h>

#include <random>

#include "tessera/common/endian.h"

namespace tessera::common {
namespace {

std::vector<std::uint32_t> collect(const ReadOnlyBitSet& set) {
  std::vector<std::uint32_t> out;
  auto it = set.iter();
  while (auto v = it.next()) out.push_back(*v);
  return out;
}

TEST(BitSetTest, FullAndEmptyShapes) {
  // 70 values take one full word and 70 - 64 = 6 bits of a second, hence 0x3F. Exactly 64 values
  // must not add an empty second word.
  const auto full = bitset_with_max_full(70);
  ASSERT_EQ(full.num_words(), 2u);
  EXPECT_EQ(full.word(0), ~0ull);
  EXPECT_EQ(full.word(1), 0x3Full);
  EXPECT_EQ(full.len(), 70u);
  EXPECT_EQ(bitset_with_max(0).num_words(), 0u);
  EXPECT_EQ(bitset_with_max_full(64).words(), std::vector<std::uint64_t>{~0ull});
  EXPECT_EQ(bitset_with_max_full(65).words(), (std::vector<std::uint64_t>{~0ull, 1}));
  EXPECT_EQ(bitset_with_max_full(0).len(), 0u);
}

TEST(BitSetTest, InsertRemoveKeepExactCount) {
  auto set = bitset_with_max(130);
  set.insert(3);
  // Inserting a present value, like removing an absent one below, must leave the count alone.
  set.insert(3);
  set.insert(129);
  EXPECT_EQ(set.len(), 2u);
  set.remove(4);
  EXPECT_EQ(set.len(), 2u);
  set.remove(3);
  EXPECT_EQ(set.len(), 1u);
  EXPECT_FALSE(set.contains(3));
  EXPECT_TRUE(set.contains(129));
  // Only 129 is left, and it sits in word 129 / 64 = 2. The set has three words, so a search from
  // word 3 or later starts past the end and finds nothing instead of stopping the program.
  EXPECT_EQ(set.first_non_empty_word(0), 2u);
  EXPECT_EQ(set.first_non_empty_word(2), 2u);
  EXPECT_EQ(set.first_non_empty_word(3), std::nullopt);
  EXPECT_EQ(set.first_non_empty_word(1000), std::nullopt);
}

TEST(BitSetDeathTest, IndexBeyondWordsStops) {
  auto set = bitset_with_max(10);
  // A maximum of 10 gives one word with bits 0 to 63, so 64 is the first index without a word
  // behind it.
  EXPECT_DEATH(set.insert(64), "outside a set of 1 words");
}

TEST(BitSetTest, SerialisedLayout) {
  // max 10 with 3 and 7 deleted: words 0x377.
  auto set = bitset_with_max_full(10);
  set.remove(3);
  set.remove(7);
  VecWriter w;
  ASSERT_TRUE(set.serialize(w));
  EXPECT_EQ(w.bytes(), (std::vector<std::uint8_t>{0x0A, 0, 0, 0, 0x77, 0x03, 0, 0, 0, 0, 0, 0}));
  std::vector<std::uint8_t> bytes;
  bitset_with_max(130).serialize_to(bytes);
  // Four bytes for the maximum and three words of eight bytes make 28.
  EXPECT_EQ(bytes.size(), 28u);

  auto ro = bitset_open(OwnedBytes(w.take()));
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->max_value(), 10u);
  EXPECT_EQ(ro->len(), 8u);
  EXPECT_EQ(collect(*ro), (std::vector<std::uint32_t>{0, 1, 2, 4, 5, 6, 8, 9}));
  EXPECT_FALSE(ro->contains(3));
  EXPECT_TRUE(ro->contains(9));
  // A lookup far past the end answers false, unlike insert on the writable set, which stops the
  // program.
  EXPECT_FALSE(ro->contains(1'000'000));
}

TEST(ReadOnlyBitSetTest, OpenRejectsMalformedBytes) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes cases[] = {
      {},
      {1, 0, 0},
      {1, 0, 0, 0, 0xFF},                        // words not a multiple of 8
      {65, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0},  // 65 bits need two words
      {0xFF, 0xFF, 0xFF, 0xFF},                  // max_value 2^32-1 without words
  };
  for (const auto& c : cases) {
    const auto r = bitset_open(OwnedBytes(c));
    ASSERT_FALSE(r) << c.size();
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  }
  // Four zero bytes are a valid empty set: a maximum of 0 needs no words.
  const auto empty = bitset_open(OwnedBytes(Bytes{0, 0, 0, 0}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->len(), 0u);
  EXPECT_TRUE(collect(*empty).empty());
}

TEST(ReadOnlyBitSetTest, IterationStopsBeforeMaxValueEvenWithStrayBits) {
  // max 5 but the word has bits 0, 4, 5 and 63 set.
  std::vector<std::uint8_t> bytes{5, 0, 0, 0};
  // Bits 5 and 63 lie at or past the maximum of 5. Opening accepts them, iteration must not yield
  // them, and len still counts them.
  append_le<std::uint64_t>(bytes, (1ull << 0) | (1ull << 4) | (1ull << 5) | (1ull << 63));
  auto set = bitset_open(OwnedBytes(bytes));
  ASSERT_TRUE(set);
  EXPECT_EQ(collect(*set), (std::vector<std::uint32_t>{0, 4}));
  EXPECT_EQ(set->len(), 4u);  // the count looks at whole words
}

TEST(ReadOnlyBitSetTest, SkipAndRemainingAcrossWords) {
  auto bits = bitset_with_max(300);
  for (std::uint32_t v : {1u, 64u, 65u, 200u, 299u}) bits.insert(v);
  const auto set = ReadOnlyBitSet::from(bits);
  auto it = set.iter();
  EXPECT_GE(it.remaining_upper_bound(), 5u);
  // Skipping 1 and 64 leaves the iterator in the middle of the second word, with 65 still to come
  // from it.
  EXPECT_EQ(it.skip(2), 2u);
  EXPECT_EQ(it.next(), 65u);
  EXPECT_GE(it.remaining_upper_bound(), 2u);
  // Only 200 and 299 are left, so skip returns the number it really passed, not the ten requested.
  EXPECT_EQ(it.skip(10), 2u);
  EXPECT_EQ(it.next(), std::nullopt);
  EXPECT_EQ(it.remaining_upper_bound(), 0u);
}

TEST(BitSetTest, IntersectionMatchesReference) {
  std::mt19937 rng(7);
  for (std::uint32_t max : {0u, 1u, 63u, 64u, 65u, 1000u}) {
    auto a = bitset_with_max(max);
    auto b = bitset_with_max(max);
    std::vector<bool> ra(max), rb(max);
    for (std::uint32_t v = 0; v < max; ++v) {
      // The comma ties each insert to its reference entry, so the set and the plain vector cannot
      // drift apart.
      if (rng() % 2) a.insert(v), ra[v] = true;
      if (rng() % 3) b.insert(v), rb[v] = true;
    }
    const auto ro_a = ReadOnlyBitSet::from(a);
    const auto ro_b = ReadOnlyBitSet::from(b);
    const auto both = intersect_bitsets(ro_a, ro_b);
    // The in-place form changes its own object, so it works on a copy of a.
    auto inplace = a;
    inplace.intersect_update(ro_b);
    std::uint64_t expected = 0;
    for (std::uint32_t v = 0; v < max; ++v) {
      const bool in = ra[v] && rb[v];
      expected += in;
      EXPECT_EQ(both.contains(v), in);
      EXPECT_EQ(inplace.contains(v), in);
    }
    EXPECT_EQ(both.len(), expected);
    EXPECT_EQ(inplace.len(), expected);
    EXPECT_EQ(both.max_value(), max);
  }
}

TEST(BitSetDeathTest, IntersectingDifferentSizesStops) {
  const auto a = ReadOnlyBitSet::from(bitset_with_max(64));
  const auto b = ReadOnlyBitSet::from(bitset_with_max(65));
  // 64 bits fit in one word and 65 need two, so the sets differ in word count as well as in
  // maximum.
  EXPECT_DEATH(intersect_bitsets(a, b), "different sizes");
}

}  // namespace
}  // namespace tessera::common
