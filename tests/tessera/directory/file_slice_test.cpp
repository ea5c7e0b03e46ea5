/*
 * Tests how FileSlice cuts ranges out of a shared handle and reads them back. Most buffers come
 * from iota_bytes, where the byte at offset i holds i, so a value that was read tells which
 * absolute offset it came from. Slices of slices keep the same handle and only move their bounds.
 * A read past the end returns an error, while a cut past the end ends the process.
 */
#include "tessera/directory/file_slice.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tessera::directory {
namespace {

// Values wrap after 255, so offsets can be told apart only up to n = 256.
std::vector<std::uint8_t> iota_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(FileSliceTest, SubSlicesStayRelativeToTheHandle) {
  const FileSlice file(iota_bytes(256));
  const FileSlice mid = file.slice(100, 200);
  // Bounds add up: 10..20 of a slice that starts at 100 is 110..120 of the handle.
  const FileSlice inner = mid.slice(10, 20);
  EXPECT_EQ(inner.start(), 110u);
  EXPECT_EQ(inner.end(), 120u);
  EXPECT_EQ(inner.handle(), file.handle());
  const auto bytes = inner.read_bytes();
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->len(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ((*bytes)[i], 110 + i);
  const auto [left, right] = mid.split(30);
  EXPECT_EQ(left.len(), 30u);
  EXPECT_EQ(right.start(), 130u);
  EXPECT_EQ(mid.slice_from(100).len(), 0u);
  EXPECT_EQ(mid.slice_from_end(8).start(), 192u);
}

TEST(FileSliceTest, ReadBytesSliceChecksTheEnd) {
  const FileSlice file(iota_bytes(100));
  EXPECT_EQ(file.read_bytes_slice(0, 100)->len(), 100u);
  const auto r = file.read_bytes_slice(0, 101);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "end of requested range exceeds the fileslice length (101 > 100)");
  // The end, 50, is within the file, but the start lies behind it.
  EXPECT_FALSE(file.read_bytes_slice(60, 50));
  EXPECT_EQ((*file.slice(50, 60).read_bytes_slice(2, 4))[0], 52);
}

TEST(FileSliceTest, LengthsAndEmptySlices) {
  const auto handle = std::make_shared<const OwnedBytesHandle>(common::OwnedBytes(iota_bytes(10)));
  // With start 8 and end 3 an unsigned 3 - 8 would wrap to a huge length, so 0 is expected.
  EXPECT_EQ(file_slice_len(FileSlice(handle, 8, 3)), 0u);
  const auto empty = new_empty_file_slice();
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(empty.read_bytes()->len(), 0u);
  EXPECT_EQ(file_slice_new(handle).len(), 10u);
}

TEST(FileSliceTest, DiagnosticForm) {
  const FileSlice file(iota_bytes(100));
  EXPECT_EQ(file.debug(), "FileSlice(OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=100), 0..100)");
  EXPECT_EQ(file.slice(5, 7).debug(), "FileSlice(OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=100), 5..7)");
}

TEST(FileSliceDeathTest, CutBeyondTheEndStops) {
  const FileSlice file(iota_bytes(10));
  EXPECT_DEATH(file.slice(0, 11), "outside a slice of 10 bytes");
}

}  // namespace
}  // namespace tessera::directory
