/*
 * Checks how a segment id, a 16-byte UUID, is parsed, printed, drawn at random and ordered.
 * Parsing gives either an id or a text with the reason, and the refusals are compared only by the
 * start of that text. One id in its hyphenated lower-case form serves as the reference that the
 * other accepted spellings must equal.
 */
#include "tessera/index/segment_id.h"

#include <gtest/gtest.h>

#include <set>

#include "tessera/core/debug_fmt.h"

namespace tessera::index {
namespace {

constexpr std::string_view kLong = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";

TEST(SegmentIdTest, TextForms) {
  auto id = SegmentId::parse(kLong);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->uuid_string(), kLong);
  EXPECT_EQ(id->short_uuid_string(), "0a1b2c3d4e5f4a6b8c7d8e9fa0b1c2d3");
  EXPECT_EQ(core::to_debug_string(*id), "Seg(\"0a1b2c3d\")");
  EXPECT_EQ(core::to_debug_string(std::vector<SegmentId>{*id, *id}), "[Seg(\"0a1b2c3d\"), Seg(\"0a1b2c3d\")]");
  EXPECT_EQ(id->bytes()[0], 0x0a);
  EXPECT_EQ(id->bytes()[15], 0xd3);
}

// Upper case, missing hyphens and the urn prefix leave no trace: the id prints in the one
// canonical form whatever it was read from.
TEST(SegmentIdTest, AcceptedFormsReadAsTheSameId) {
  const SegmentId expected = *SegmentId::parse(kLong);
  for (std::string_view text : {
           "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3",
           "0a1b2c3d4e5f4a6b8c7d8e9fa0b1c2d3",
           "0A1b2C3d4E5f4A6b8C7d8E9fA0b1C2d3",
           "urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3",
           "urn:uuid:0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3",
       }) {
    auto id = SegmentId::parse(text);
    ASSERT_TRUE(id) << text << ": " << id.error();
    EXPECT_EQ(*id, expected) << text;
    EXPECT_EQ(id->uuid_string(), kLong) << text;
  }
}

TEST(SegmentIdTest, RefusedForms) {
  struct Case {
    std::string_view text;
    std::string_view reason_start;
  };
  // A text without hyphens is judged by its length, one with hyphens by the number and then the
  // size of its groups. The urn prefix goes only with the hyphenated form, so 32 bare digits after
  // it fail on the group count.
  const Case cases[] = {
      {"", "invalid length"},
      {"0a1b2c3d", "invalid length"},
      {"0a1b2c3d4e5f4a6b8c7d8e9fa0b1c2d3aa", "invalid length"},
      {"0a1b2c3g4e5f4a6b8c7d8e9fa0b1c2d3", "invalid character"},
      {"0a1b2c3d-4e5f-4a6b-8c7d8e9fa0b1c2d3", "invalid group count"},
      {"0a1b2c3d-4e5f-4a6b-8c7d-8e9f-a0b1c2d3", "invalid group count"},
      {"0a1b2c3-d4e5f-4a6b-8c7d-8e9fa0b1c2d3", "invalid group length"},
      {"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d", "invalid group length"},
      {"{0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3}", "invalid character"},
      {"urn:uuid:", "invalid group count"},
      {"urn:uuid:0a1b2c3d4e5f4a6b8c7d8e9fa0b1c2d3", "invalid group count"},
      {"uuid:0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3", "invalid character"},
      {"0a1b2c3d 4e5f-4a6b-8c7d-8e9fa0b1c2d3", "invalid character"},
  };
  for (const Case& c : cases) {
    auto id = SegmentId::parse(c.text);
    ASSERT_FALSE(id) << c.text;
    EXPECT_TRUE(id.error().starts_with(c.reason_start)) << c.text << ": " << id.error();
  }
}

TEST(SegmentIdTest, RandomIdsAreVersion4AndDistinct) {
  std::set<SegmentId> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = SegmentId::generate_random();
    ASSERT_TRUE(id);
    // The high half of byte 6 is the version, and the top two bits of byte 8 are the variant,
    // binary 10. In the text the version is character 14, after 8 digits, a hyphen, 4 digits and a
    // hyphen.
    EXPECT_EQ(id->bytes()[6] >> 4, 4);
    EXPECT_EQ(id->bytes()[8] & 0xC0, 0x80);
    EXPECT_EQ(id->uuid_string()[14], '4');
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // With all bits set, only the forced bits can differ: byte 6 goes from ff to 4f and byte 8 from
  // ff to bf.
  SegmentId::Bytes ones;
  ones.fill(0xFF);
  EXPECT_EQ(SegmentId::from_random_bytes(ones).uuid_string(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

// The first differing byte decides. The first two ids differ at byte 14, 0 against 1, so the 1 in
// byte 15 of the first no longer counts.
TEST(SegmentIdTest, OrderIsBigEndianByteOrder) {
  auto a = *SegmentId::parse("00000000000000000000000000000001");
  auto b = *SegmentId::parse("00000000000000000000000000000100");
  auto c = *SegmentId::parse("10000000000000000000000000000000");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

}  // namespace
}  // namespace tessera::index
