/*
 * Checks the system layer for random bytes and page mappings against the real system. The random
 * test fills two buffers and looks for repeats and unwritten gaps. The page tests map a range,
 * look at its contents, write to it and unmap it with the size it was mapped with. Refusals have
 * to come back as error values that carry the system's errno.
 */
#include "tessera/core/os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace tessera::core::os {
namespace {

TEST(OsRandomBytes, FillsEveryPartOfALargeBuffer) {
  // Large enough that the system may hand it over in several reads.
  std::vector<std::uint8_t> first(std::size_t{1} << 20);
  std::vector<std::uint8_t> second(first.size());
  ASSERT_TRUE(random_bytes(first).has_value());
  ASSERT_TRUE(random_bytes(second).has_value());
  // Two fills of 1 MiB match only if the source repeats itself or neither buffer was written.
  EXPECT_NE(first, second);
  // A run of 256 zero bytes means a stretch was never written.
  constexpr std::size_t kChunk = 256;
  // 1 MiB splits evenly into 4096 chunks, so subspan never runs past the end.
  for (std::size_t at = 0; at < first.size(); at += kChunk) {
    const auto chunk = std::span(first).subspan(at, kChunk);
    ASSERT_TRUE(std::any_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b != 0; })) << "at " << at;
  }
  EXPECT_TRUE(random_bytes({}).has_value());
}

TEST(OsPages, AreZeroFilledAndWritableWithOrWithoutPopulate) {
  const std::size_t size = 3 * page_size();
  for (const bool populate : {true, false}) {
    SCOPED_TRACE(populate);
    auto pages = map_pages(size, populate);
    ASSERT_TRUE(pages.has_value()) << pages.error().message();
    const std::span<std::uint8_t> bytes(*pages, size);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
    std::fill(bytes.begin(), bytes.end(), 0xAB);
    EXPECT_EQ(bytes.back(), 0xAB);
    unmap_pages(*pages, size);
  }
}

TEST(OsPages, AlignedRangesStartAtTheAlignmentAndPopulateKeepsThemZero) {
  for (const std::size_t alignment : {page_size(), 16 * page_size(), std::size_t{2} << 20}) {
    SCOPED_TRACE(alignment);
    // Several in a row, so that some land where the system would not align them.
    std::vector<std::uint8_t*> ranges;
    // One page more than the alignment: with 4 KiB pages and 2 MiB alignment, a range placed right
    // after another would start 4 KiB off a boundary.
    const std::size_t size = alignment + page_size();
    for (int i = 0; i < 4; ++i) {
      auto pages = map_aligned_pages(size, alignment);
      ASSERT_TRUE(pages.has_value()) << pages.error().message();
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(*pages) % alignment, 0u);
      populate_pages(*pages, size);
      const std::span<std::uint8_t> bytes(*pages, size);
      EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
      std::fill(bytes.begin(), bytes.end(), 0xCD);
      // All four ranges stay mapped until the inner loop ends, so the system cannot hand out one
      // address twice.
      ranges.push_back(*pages);
    }
    for (std::uint8_t* range : ranges) {
      EXPECT_EQ(range[size - 1], 0xCD);
      unmap_pages(range, size);
    }
  }
}

TEST(OsPages, RefusalsAreErrorsWithTheSystemsNumber) {
  const auto empty = map_pages(0, true);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().raw_os_error(), EINVAL);

  auto pages = map_pages(2 * page_size(), false);
  ASSERT_TRUE(pages.has_value()) << pages.error().message();
  // One byte past a page start is refused, because protection changes whole pages.
  const auto unaligned = protect_none(*pages + 1, page_size());
  ASSERT_FALSE(unaligned.has_value());
  EXPECT_EQ(unaligned.error().raw_os_error(), EINVAL);
  EXPECT_TRUE(protect_none(*pages + page_size(), page_size()).has_value());
  unmap_pages(*pages, 2 * page_size());
}

}  // namespace
}  // namespace tessera::core::os
