// Random and truncated inputs through every decoder of this area: each must
// return a value or an error, never read out of bounds (the sanitizer build
// checks that), and agree with itself on what it consumed.
#include <gtest/gtest.h>

#include <random>

#include "tessera/common/bitset.h"
#include "tessera/common/vint.h"

namespace tessera::common {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Inputs: random lengths, bytes biased towards the VInt stop-bit edge.
std::vector<Bytes> fuzz_inputs(std::uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) {
    Bytes b(rng() % 40);
    for (auto& x : b) {
      switch (rng() % 4) {
        case 0: x = 0x00; break;
        case 1: x = 0x7F; break;
        case 2: x = 0x80 | (rng() & 0x7F); break;
        default: x = static_cast<std::uint8_t>(rng()); break;
      }
    }
    out.push_back(std::move(b));
  }
  return out;
}

// Every prefix of a valid encoding: truncation must fail cleanly.
TEST(DecoderFuzzTest, TruncatedValidData) {
  Bytes valid;
  vint_append_bytes(Bytes{1, 2, 3, 4, 5}, valid);
  vint_append_u64_list(std::vector<std::uint64_t>{1, 1ull << 40, ~0ull}, valid);
  for (std::size_t cut = 0; cut < valid.size(); ++cut) {
    OwnedBytes b(Bytes(valid.begin(), valid.begin() + cut));
    const auto bytes = vint_read_bytes(b);
    const bool list_ok = bytes && vint_read_u64_list(b).has_value();
    EXPECT_FALSE(bytes && list_ok) << cut;
  }
  auto bits = bitset_with_max_full(200);
  Bytes serialized;
  bits.serialize_to(serialized);
  for (std::size_t cut = 0; cut < serialized.size(); ++cut) {
    EXPECT_FALSE(bitset_open(OwnedBytes(Bytes(serialized.begin(), serialized.begin() + cut)))) << cut;
  }
}

TEST(DecoderFuzzTest, RandomBytes) {
  for (const auto& input : fuzz_inputs(1234, 20000)) {
    {
      std::span<const std::uint8_t> cursor(input);
      while (!cursor.empty()) {
        const std::size_t before = cursor.size();
        const auto v = vint_read(cursor);
        if (!v) {
          EXPECT_EQ(cursor.size(), before);
          break;
        }
        ASSERT_LT(cursor.size(), before);
        ASSERT_GE(before - cursor.size(), vint_len(*v));  // an overlong form takes at least the minimal bytes
      }
    }
    {
      std::uint32_t out[8];
      const auto n = vint_uncompress_sorted(input, out, 17);
      if (n) {
        EXPECT_LE(*n, input.size());
      }
      const auto m = vint_uncompress_unsorted(input, out);
      if (m) {
        EXPECT_LE(*m, input.size());
      }
    }
    {
      OwnedBytes b(input);
      const std::size_t before = b.len();
      if (auto bytes = vint_read_bytes(b)) {
        EXPECT_LE(bytes->len(), before);
      } else {
        EXPECT_EQ(b.len(), before);
      }
      OwnedBytes c(input);
      if (auto list = vint_read_u64_list(c)) {
        EXPECT_LE(list->size(), before);
      }
    }
    {
      OwnedBytes b(input);
      while (b.read_u32()) {
      }
      EXPECT_LT(b.len(), 4u);
    }
    if (auto set = bitset_open(OwnedBytes(input))) {
      std::uint64_t produced = 0;
      std::uint32_t last = 0;
      auto it = set->iter();
      while (auto v = it.next()) {
        ASSERT_LT(*v, set->max_value());
        ASSERT_TRUE(set->contains(*v));
        if (produced > 0) {
          ASSERT_GT(*v, last);
        }
        last = *v;
        ++produced;
      }
      EXPECT_LE(produced, set->len());
      for (std::uint32_t probe : {0u, 63u, 64u, set->max_value(), ~0u}) (void)set->contains(probe);
      auto skipper = set->iter();
      EXPECT_EQ(skipper.skip(produced + 5), produced);
    }
  }
}

}  // namespace
}  // namespace tessera::common
