/*
 * Checks the set of documents that remain after deletions, from the bytes of a delete file to
 * lookups, counts and iteration. Most tests either write a full set with some ids removed and open
 * the bytes again, or build the set directly from a list of deleted ids. Opening is the point
 * where malformed bytes have to be refused, and writing has to pass on the error of its sink.
 */
#include "tessera/common/alive_bitset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tessera::common {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A set bit means alive, so the set starts full and each deleted id clears its bit.
Bytes delete_file_body(std::uint32_t max_value, std::initializer_list<std::uint32_t> deleted) {
  BitSet bitset = bitset_with_max_full(max_value);
  for (std::uint32_t d : deleted) bitset.remove(d);
  VecWriter out;
  EXPECT_TRUE(write_alive_bitset(bitset, out));
  return out.take();
}

std::vector<std::uint32_t> alive_ids(const AliveBitSet& set) {
  std::vector<std::uint32_t> ids;
  auto it = set.iter_alive();
  while (auto d = it.next()) ids.push_back(*d);
  return ids;
}

TEST(AliveBitSet, DeleteFileBodies) {
  struct Case {
    const char* name;
    std::uint32_t max_value;
    std::initializer_list<std::uint32_t> deleted;
    Bytes body;
    std::uint32_t alive;
  };
  // A body is the maximum as four little-endian bytes, then whole 64-bit words. In the worked
  // example ten alive bits are 0x3FF; clearing bits 3 and 7 leaves 0x377, stored as 77 03 and six
  // zero bytes. A maximum of 65 already needs a second word.
  const Case cases[] = {
      {"worked example", 10, {3, 7}, Bytes{0x0A, 0, 0, 0, 0x77, 0x03, 0, 0, 0, 0, 0, 0}, 8},
      {"no documents", 0, {}, Bytes{0, 0, 0, 0}, 0},
      {"one full word", 64, {}, Bytes{0x40, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 64},
      {"one bit into the second word", 65, {},
       Bytes{0x41, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0}, 65},
      {"everything deleted", 3, {0, 1, 2}, Bytes{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes body = delete_file_body(c.max_value, c.deleted);
    EXPECT_EQ(body, c.body);
    auto set = open_alive_bitset(OwnedBytes(Bytes(body)));
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(set->max_value(), c.max_value);
    EXPECT_EQ(set->num_alive_docs(), c.alive);
    std::vector<std::uint32_t> expected;
    // Lookup by id and iteration are checked against the same deleted list, so the two cannot
    // disagree unnoticed.
    for (std::uint32_t d = 0; d < c.max_value; ++d) {
      const bool deleted = std::find(c.deleted.begin(), c.deleted.end(), d) != c.deleted.end();
      EXPECT_EQ(set->is_alive(d), !deleted) << d;
      if (!deleted) expected.push_back(d);
    }
    EXPECT_EQ(alive_ids(*set), expected);
  }
}

TEST(AliveBitSet, IteratorSkipsAcrossWords) {
  const AliveBitSet set = AliveBitSet::for_test_from_deleted_docs(std::vector<std::uint32_t>{1, 62, 63, 64, 100}, 130);
  auto it = set.iter_alive();
  EXPECT_EQ(it.skip(61), 61u);  // 0, 2..61: 61 ids
  // The skip ends after 61, and 62, 63 and 64 are deleted, so the iterator has to cross into the
  // second word to find 65.
  EXPECT_EQ(it.next(), std::optional<std::uint32_t>(65));
}

TEST(AliveBitSet, IntersectionKeepsDocumentsAliveInBothAndRecounts) {
  const AliveBitSet a = AliveBitSet::for_test_from_deleted_docs(std::vector<std::uint32_t>{0, 5, 70}, 100);
  const AliveBitSet b = AliveBitSet::for_test_from_deleted_docs(std::vector<std::uint32_t>{5, 6, 99}, 100);
  const AliveBitSet both = intersect_alive_bitsets(a, b);
  EXPECT_EQ(both.max_value(), 100u);
  // Document 5 is deleted in both inputs but counts once: 100 - 5 = 95, not 94.
  EXPECT_EQ(both.num_alive_docs(), 95u);  // 0, 5, 6, 70, 99 gone
  for (std::uint32_t d = 0; d < 100; ++d) EXPECT_EQ(both.is_alive(d), a.is_alive(d) && b.is_alive(d)) << d;
  // The inputs are untouched.
  EXPECT_EQ(a.num_alive_docs(), 97u);
  // Document 6 is deleted only in b, so a must still report it alive.
  EXPECT_TRUE(a.is_alive(6));
}

TEST(AliveBitSet, DamagedDeleteFilesAreDataCorruption) {
  struct Case {
    const char* name;
    Bytes body;
  };
  // Each body breaks one rule between the maximum and the words. For example, 0x41 is 65 and needs
  // two words but has one, and the bytes FF 07 set bit 10 where a maximum of 10 allows only bits 0
  // to 9.
  const Case cases[] = {
      {"empty", Bytes{}},
      {"shorter than the count", Bytes{0x0A, 0, 0}},
      {"words not a whole number of u64", Bytes{0x0A, 0, 0, 0, 0xFF, 0xFF, 0xFF}},
      {"too few words for max_value", Bytes{0x41, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"more words than max_value needs", Bytes{0x01, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"words without documents", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // A huge max_value with no words must not make is_alive read past the buffer.
      {"huge max_value, no words", Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
      {"alive bit beyond max_value", Bytes{0x0A, 0, 0, 0, 0xFF, 0x07, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = open_alive_bitset(OwnedBytes(Bytes(c.body)));
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), TesseraError::Kind::DataCorruption) << set.error().message();
  }
}

// A sink that refuses every write while its flush succeeds, so an error seen by the caller can
// only come from write.
class FailingSink final : public Write {
 public:
  IoResult<std::size_t> write(std::span<const std::uint8_t>) override {
    return std::unexpected(IoError(IoErrorKind::Other, "disk full"));
  }
  IoResult<void> flush() override { return {}; }
};

TEST(AliveBitSet, WriteReturnsTheSinkError) {
  FailingSink sink;
  auto written = write_alive_bitset(bitset_with_max_full(10), sink);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "disk full");
}

}  // namespace
}  // namespace tessera::common
