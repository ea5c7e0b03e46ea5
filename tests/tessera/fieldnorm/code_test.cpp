/*
 * Checks the mapping between field lengths and one-byte ids: lengths round down to the nearest
 * table value, and decoding an id gives back that value.
 */
#include "tessera/fieldnorm/code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tessera::fieldnorm {
namespace {

TEST(FieldNormCode, TableRows) {
  // With the table strictly ascending, 0 at id 0 and 40 at id 40 leave only exact lengths in
  // between. The first gap follows, as id 41 means 42.
  const std::pair<std::uint8_t, std::uint32_t> rows[] = {
      {0, 0},        {31, 31},        {32, 32},          {40, 40},          {41, 42},
      {48, 56},      {64, 152},       {100, 3096},       {128, 32792},      {200, 16777240},
      {254, 1879048216}, {255, 2013265944},
  };
  for (const auto& [id, length] : rows) EXPECT_EQ(id_to_fieldnorm(id), length) << int(id);
}

TEST(FieldNormCode, LengthsRoundDown) {
  const std::pair<std::uint32_t, std::uint8_t> rows[] = {
      {0, 0},           {1, 1},           {40, 40},         {41, 40},
      {42, 41},         {43, 41},         {2013265943, 254}, {2013265944, 255},
      {std::numeric_limits<std::uint32_t>::max(), 255},
  };
  for (const auto& [length, id] : rows) EXPECT_EQ(fieldnorm_to_id(length), id) << length;
}

TEST(FieldNormCode, TableAscendsAndEveryIdRoundTrips) {
  // An int counter is needed, since a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int id = 0; id < 256; ++id) {
    const auto i = static_cast<std::uint8_t>(id);
    if (id > 0) {
      EXPECT_LT(FIELD_NORMS_TABLE[id - 1], FIELD_NORMS_TABLE[id]);
    }
    EXPECT_EQ(fieldnorm_to_id(id_to_fieldnorm(i)), i);
    // Just below the next table value still maps to this id.
    if (id < 255) {
      EXPECT_EQ(fieldnorm_to_id(FIELD_NORMS_TABLE[id + 1] - 1), i);
    }
  }
}

TEST(FieldNormCode, DecodedLengthNeverExceedsTheInput) {
  // x is 64 bits wide so that x * 3 + 1 can pass the 32-bit maximum and stop the loop.
  for (std::uint64_t x = 0; x <= std::numeric_limits<std::uint32_t>::max(); x = x * 3 + 1) {
    const auto length = static_cast<std::uint32_t>(x);
    EXPECT_LE(id_to_fieldnorm(fieldnorm_to_id(length)), length);
  }
}

}  // namespace
}  // namespace tessera::fieldnorm
