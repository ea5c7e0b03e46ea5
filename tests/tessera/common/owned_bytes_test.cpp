/*
 * Exercises a byte view that shares ownership of its storage. Slicing and splitting give further
 * views on the same owner, while the read calls take bytes from the front and shrink the view they
 * are called on. A read that asks for too much returns an error and leaves the view as it was; a
 * cut outside the view ends the process.
 */
#include "tessera/common/owned_bytes.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tessera::common {
namespace {

// Byte i holds i (modulo 256), so a byte read through a slice tells its offset in the buffer.
std::vector<std::uint8_t> iota_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(OwnedBytesTest, DiagnosticFormListsAtMostTenBytes) {
  EXPECT_EQ(OwnedBytes(iota_bytes(20)).debug(), "OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=20)");
  EXPECT_EQ(OwnedBytes(iota_bytes(9)).debug(), "OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8], len=9)");
  EXPECT_EQ(OwnedBytes().debug(), "OwnedBytes([], len=0)");
}

TEST(OwnedBytesTest, SlicesShareTheOwner) {
  OwnedBytes whole(iota_bytes(16));
  const auto part = whole.slice(4, 8);
  EXPECT_EQ(part.len(), 4u);
  EXPECT_EQ(part[0], 4);
  EXPECT_EQ(part.owner(), whole.owner());
  // Cutting at 0 or at the full length is allowed and leaves one side empty.
  const auto [head, tail] = whole.split(0);
  EXPECT_TRUE(head.empty());
  EXPECT_EQ(tail.len(), 16u);
  const auto [all, none] = whole.split(16);
  EXPECT_EQ(all.len(), 16u);
  EXPECT_TRUE(none.empty());
  // The bytes outlive the first view.
  OwnedBytes survivor = whole.slice(15, 16);
  whole = OwnedBytes();
  EXPECT_EQ(survivor[0], 15);
}

TEST(OwnedBytesTest, FixedWidthReadsAreLittleEndianAndChecked) {
  OwnedBytes b(std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                         0x0E, 0x0F});
  EXPECT_EQ(*b.read_u8(), 0x01);
  // Reads continue where the last one stopped: 1 + 2 + 4 bytes leave 8 of the 15. Bytes 02 03 give
  // 0x0302, low byte first.
  EXPECT_EQ(*b.read_u16(), 0x0302);
  EXPECT_EQ(*b.read_u32(), 0x07060504u);
  const auto r = b.read_u64();  // only 8 bytes left: 08..0F
  EXPECT_EQ(*r, 0x0F0E0D0C0B0A0908ull);
  EXPECT_TRUE(b.empty());
  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type.
  for (auto read : {+[](OwnedBytes& x) { return x.read_u8().has_value(); },
                    +[](OwnedBytes& x) { return x.read_u16().has_value(); },
                    +[](OwnedBytes& x) { return x.read_u32().has_value(); },
                    +[](OwnedBytes& x) { return x.read_u64().has_value(); }}) {
    OwnedBytes empty;
    EXPECT_FALSE(read(empty));
  }
  OwnedBytes three(std::vector<std::uint8_t>{1, 2, 3});
  const auto cut = three.read_u32();
  EXPECT_EQ(cut.error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(cut.error().message(), "failed to fill whole buffer");
  EXPECT_EQ(three.len(), 3u);
  EXPECT_FALSE(three.read_bytes(4));
  EXPECT_EQ(three.read_bytes(2)->len(), 2u);
  EXPECT_EQ(three.len(), 1u);
}

TEST(OwnedBytesDeathTest, OutOfRangeCutsStop) {
  OwnedBytes b(iota_bytes(4));
  EXPECT_DEATH(b.slice(2, 5), "outside a view of 4 bytes");
  // Both ends lie inside the view, but the start is past the end.
  EXPECT_DEATH(b.slice(3, 2), "outside a view of 4 bytes");
  EXPECT_DEATH(b.split(5), "beyond a view of 4 bytes");
}

}  // namespace
}  // namespace tessera::common
