#include "tessera/postings/term_hashmap.h"

#include "tessera/core/page_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessera::postings {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string string_of(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A value of the table: packed, as the table's values are.
struct [[gnu::packed]] Count {
  std::uint32_t n;
};

// Counts occurrences: a new key starts at 1.
ArenaResult<TermInsertionId> bump(TermHashMap& map, const std::string& key) {
  return map.mutate_or_create<Count>(bytes_of(key), [](Count& c) -> ArenaResult<void> {
    c.n += 1;
    return {};
  });
}

TEST(TermHashMap, BucketCountIsTheFloorPowerOfTwo) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1000, 512}, {1024, 1024}, {1, 1}, {3, 2}, {1025, 1024}};
  for (const auto& [wanted, buckets] : cases) {
    IndexingContext ctx = new_term_hashmap(wanted);
    EXPECT_EQ(ctx.term_index.num_buckets(), buckets) << wanted;
    // The buckets, the list of filled ones, and the postings arena's first page.
    EXPECT_EQ(ctx.mem_usage(), buckets * 8 + (buckets / 2 + 1) * 4 + PAGE_SIZE) << wanted;
  }
}

// The table of a usual segment and its filled-bucket list come from the page
// pool and go back to it, so the next segment's map takes both from there.
TEST(TermHashMap, AUsualSizedTableAndItsListGoBackToThePagePool) {
  constexpr std::size_t kBuckets = std::size_t{1} << 19;
  const std::size_t list_bytes = (kBuckets / 2 + 1) * 4;
  core::page_pool::trim();
  std::size_t pooled_after_first = 0;
  for (int round = 0; round < 2; ++round) {
    {
      IndexingContext ctx = new_term_hashmap(kBuckets);
      EXPECT_EQ(ctx.mem_usage(), kBuckets * 8 + list_bytes + PAGE_SIZE);
      // The second round takes the first round's blocks.
      if (round == 1) {
        EXPECT_EQ(core::page_pool::pooled_bytes(), 0u);
      }
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(bump(ctx.term_index, "key" + std::to_string(i)));
      EXPECT_EQ(ctx.term_index.len(), 1000u);
    }
    if (round == 0) {
      pooled_after_first = core::page_pool::pooled_bytes();
      // The table, the list and the arena's first chunk of two pages.
      EXPECT_GE(pooled_after_first, kBuckets * 8 + list_bytes + 2 * PAGE_SIZE);
    } else {
      EXPECT_EQ(core::page_pool::pooled_bytes(), pooled_after_first);
    }
  }
}

// Two keys fill half of two buckets without a doubling; the next lookup doubles
// first, also when it finds its key.
TEST(TermHashMap, ResizeCheckComesBeforeTheLookup) {
  for (const bool same_key : {false, true}) {
    TermHashMap map(2);
    ASSERT_TRUE(bump(map, "a"));
    ASSERT_TRUE(bump(map, "b"));
    EXPECT_EQ(map.num_buckets(), 2u);
    ASSERT_TRUE(bump(map, same_key ? "a" : "c"));
    EXPECT_EQ(map.num_buckets(), 4u) << same_key;
  }
}

TEST(TermHashMap, SameKeySameIdAndUpdateSeesTheStoredValue) {
  TermHashMap map(16);
  EXPECT_EQ(*bump(map, "apple"), 0u);
  EXPECT_EQ(*bump(map, "pear"), 1u);
  EXPECT_EQ(*bump(map, "apple"), 0u);
  EXPECT_EQ(*bump(map, "apple"), 0u);
  EXPECT_EQ(*bump(map, ""), 2u);
  EXPECT_EQ(map.len(), 3u);
  std::vector<std::pair<std::string, std::uint32_t>> seen;
  for (const TermHashMapEntry e : iter_term_hashmap_entries(map))
    seen.emplace_back(string_of(e.key), map.read_value<std::uint32_t>(e.value_addr));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint32_t>>{{"apple", 3}, {"pear", 1}, {"", 1}}));
}

// (buckets at the start, keys): the second grows from a table on the heap to
// tables of megabytes, mapped on their own; the third does so again on the
// pages the second handed to the page pool, which still hold its buckets.
TEST(TermHashMap, IteratesInFirstSeenOrderAcrossResizes) {
  const std::pair<std::size_t, int> cases[] = {{2, 5000}, {1 << 16, 100'000}, {1 << 16, 100'000}};
  for (const auto& [buckets, num_keys] : cases) {
    TermHashMap map(buckets);
    std::vector<std::string> keys;
    for (int i = 0; i < num_keys; ++i) keys.push_back("k" + std::to_string((i * 7919) % 1'000'003));
    for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(*bump(map, keys[i]), i);
    for (std::size_t i = 0; i < keys.size(); i += 3) ASSERT_EQ(*bump(map, keys[i]), i);
    std::size_t i = 0;
    for (const TermHashMapEntry e : map) {
      ASSERT_EQ(string_of(e.key), keys[i]);
      EXPECT_EQ(e.id, i);
      EXPECT_EQ(map.read_value<std::uint32_t>(e.value_addr), i % 3 == 0 ? 2u : 1u);
      ++i;
    }
    EXPECT_EQ(i, keys.size());
    EXPECT_GE(map.num_buckets(), 2 * (keys.size() - 1));
  }
}

TEST(TermHashMap, AFailedUpdateChangesNothing) {
  TermHashMap map(8);
  ASSERT_TRUE(bump(map, "x"));
  const auto refuse = [](Count&) -> ArenaResult<void> { return std::unexpected(ArenaError::Full); };
  EXPECT_FALSE(map.mutate_or_create<Count>(bytes_of("y"), refuse));
  EXPECT_FALSE(map.mutate_or_create<Count>(bytes_of("x"), refuse));
  EXPECT_EQ(map.len(), 1u);
  EXPECT_EQ(map.read_value<std::uint32_t>(map.entry(0).value_addr), 1u);
}

TEST(TermHashMap, KeysUpTo65535BytesAndNoLonger) {
  TermHashMap map(8);
  const std::string longest(65535, 'a');
  const auto id = bump(map, longest);
  ASSERT_TRUE(id);
  EXPECT_EQ(map.entry(0).key.size(), 65535u);
  const auto refused = bump(map, std::string(65536, 'a'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ArenaError::KeyTooLong);
  EXPECT_EQ(map.len(), 1u);
  const TesseraError error = arena_error_to_tessera(ArenaError::KeyTooLong, 65536);
  EXPECT_EQ(error.kind(), TesseraError::Kind::InvalidArgument);
  EXPECT_NE(error.message().find("65536"), std::string::npos) << error.message();
}

// The figure a segment writer holds against its budget: every byte the tables hold,
// the key records too, and from three eighths full on the table's next doubling.
TEST(TermHashMap, MemoryUsageCountsKeysAndTheComingDoubling) {
  IndexingContext ctx(1024);
  const auto held = [&] {
    return ctx.term_index.num_buckets() * 8 + (ctx.term_index.num_buckets() / 2 + 1) * 4 +
           ctx.term_index.key_arena().allocated_bytes() + ctx.arena.num_pages() * PAGE_SIZE;
  };
  for (int i = 0; i < 383; ++i) ASSERT_TRUE(bump(ctx.term_index, std::to_string(i) + std::string(12000, 'z')));
  EXPECT_GE(ctx.term_index.key_arena().allocated_bytes(), 383u * 12'000u);
  EXPECT_EQ(ctx.mem_usage(), held());
  ASSERT_TRUE(bump(ctx.term_index, "the 384th"));  // 3/8 of 1024
  const std::size_t doubling = 2 * 1024 * 8 + 1025 * 4;
  EXPECT_EQ(ctx.mem_usage(), held() + doubling);
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(ctx.arena.allocate(4000).has_value());
  EXPECT_GE(ctx.arena.num_pages(), 3u);
  EXPECT_EQ(ctx.mem_usage(), held() + doubling);
}

// Every length up to 40 and every place of a difference, against memcmp.
TEST(BytesEqual, MatchesMemcmpAtEveryLengthAndDifference) {
  std::vector<std::uint8_t> a(40), b;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t n = 0; n <= a.size(); ++n) {
    b = a;
    EXPECT_TRUE(bytes_equal(a.data(), b.data(), n)) << n;
    for (std::size_t i = 0; i < n; ++i) {
      b = a;
      b[i] ^= 0x80;
      ASSERT_NE(std::memcmp(a.data(), b.data(), n), 0);
      EXPECT_FALSE(bytes_equal(a.data(), b.data(), n)) << n << " " << i;
    }
    b = a;
    if (n < a.size()) b[n] ^= 1;  // a difference just past the end is not looked at
    EXPECT_TRUE(bytes_equal(a.data(), b.data(), n)) << n;
  }
}

TEST(MurmurHash2, MatchesTheReferenceAlgorithm) {
  // Reference values of 32-bit MurmurHash2 (Appleby).
  EXPECT_EQ(murmurhash2({}, 0), 0u);
  const std::string a = "a", abcd = "abcd", hello = "hello";
  EXPECT_EQ(murmurhash2(bytes_of(a), 0), 0x92685F5Eu);
  EXPECT_EQ(murmurhash2(bytes_of(abcd), 0), 0x26873021u);
  EXPECT_EQ(murmurhash2(bytes_of(hello), 0), 0xE56129CBu);
  EXPECT_NE(murmurhash2(bytes_of(hello)), murmurhash2(bytes_of(hello), 0));
}

// Appleby's MurmurHash2 as published: four bytes at a time, then the last one
// to three bytes one by one.
std::uint32_t published_murmurhash2(const std::uint8_t* data, std::size_t len, std::uint32_t seed) {
  const std::uint32_t m = 0x5bd1e995;
  std::uint32_t h = seed ^ static_cast<std::uint32_t>(len);
  while (len >= 4) {
    std::uint32_t k = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    len -= 4;
  }
  switch (len) {
    case 3: h ^= data[2] << 16; [[fallthrough]];
    case 2: h ^= data[1] << 8; [[fallthrough]];
    case 1: h ^= data[0]; h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

TEST(MurmurHash2, AgreesWithThePublishedAlgorithmAtEveryLength) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> bytes(80);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  for (const std::uint32_t seed : {0u, TERM_HASH_SEED}) {
    // Every length at several offsets, so that the last group and the bytes
    // after it sit at every alignment.
    for (std::size_t offset = 0; offset < 4; ++offset) {
      for (std::size_t len = 0; offset + len <= 72; ++len) {
        const std::span<const std::uint8_t> key(bytes.data() + offset, len);
        ASSERT_EQ(murmurhash2(key, seed), published_murmurhash2(key.data(), len, seed)) << len << " " << offset;
      }
    }
  }
}

}  // namespace
}  // namespace tessera::postings
