/*
 * Checks that mapping i64 and f64 to u64 keeps their order under plain unsigned comparison, and
 * that mapping back restores the input bit for bit. Both tests walk an array written in ascending
 * order and compare neighbours, so an added value has to go in at its sorted place.
 */
#include "tessera/common/order_preserving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessera::common {
namespace {

TEST(OrderPreservingTest, SignedMapping) {
  // The results match flipping the top bit: -1, all ones, becomes 0x7FFF..., one below the
  // 0x8000... of zero.
  EXPECT_EQ(i64_to_u64(-1), 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(i64_to_u64(0), 0x8000000000000000ull);
  EXPECT_EQ(i64_to_u64(std::numeric_limits<std::int64_t>::min()), 0u);
  EXPECT_EQ(i64_to_u64(std::numeric_limits<std::int64_t>::max()), ~0ull);
  const std::int64_t values[] = {std::numeric_limits<std::int64_t>::min(), -1000, -1, 0, 1, 42,
                                 std::numeric_limits<std::int64_t>::max()};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(u64_to_i64(i64_to_u64(values[i])), values[i]);
    if (i > 0) {
      EXPECT_LT(i64_to_u64(values[i - 1]), i64_to_u64(values[i]));
    }
  }
}

TEST(OrderPreservingTest, FloatMappingSortsAndRoundTrips) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double ordered[] = {-inf,
                            std::numeric_limits<double>::lowest(),
                            -1.5,
                            -std::numeric_limits<double>::denorm_min(),
                            -0.0,
                            0.0,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::min(),
                            1.0,
                            std::numeric_limits<double>::max(),
                            inf};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    const double back = u64_to_f64(f64_to_u64(ordered[i]));
    // Bits are compared, as -0.0 == 0.0 would let a lost sign pass.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(ordered[i])) << ordered[i];
    if (i > 0) {
      EXPECT_LT(f64_to_u64(ordered[i - 1]), f64_to_u64(ordered[i])) << ordered[i];
    }
  }
  // Doubles call the two zeros equal, yet their codes differ by one, with nothing between.
  EXPECT_EQ(f64_to_u64(-0.0) + 1, f64_to_u64(0.0));
  // NaN has no place in the order, so just its bits, sign included, have to survive.
  for (const double nan : {std::nan(""), -std::nan("")}) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(u64_to_f64(f64_to_u64(nan))), std::bit_cast<std::uint64_t>(nan));
  }
}

}  // namespace
}  // namespace tessera::common
