/*
 * Checks an arena that hands out addresses instead of pointers, with the page number from bit 20
 * up and the offset below it. A request that does not fit on the current page opens the next one,
 * until the page ceiling turns it into ArenaError::Full. Tests get an address from allocate and
 * reach the memory through ptr, read or write. Pages are laid out in pairs with a guard behind
 * them, which the death tests hit, and a pair given back by one arena must reach the next one
 * zeroed.
 */
#include "tessera/postings/memory_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>

namespace tessera::postings {
namespace {

TEST(MemoryArena, AllocationsAreContiguousZeroedAndNeverStraddlePages) {
  MemoryArena arena;
  EXPECT_EQ(arena.num_pages(), 1u);
  const Addr a = *arena.allocate(10);
  const Addr b = *arena.allocate(20);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 10u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(arena.ptr(b)[i], 0) << i;
  arena.write<std::uint32_t>(b, 0xDEADBEEF);
  EXPECT_EQ(arena.read<std::uint32_t>(b), 0xDEADBEEFu);

  // Fill page 0 up to 100 bytes short; a 200-byte request opens page 1 even
  // though a smaller one would still have fitted.
  ASSERT_TRUE(arena.allocate(PAGE_SIZE - 30 - 100).has_value());
  const Addr c = *arena.allocate(200);
  EXPECT_EQ(c, Addr{1} << 20);
  EXPECT_EQ(addr_page(c), 1u);
  EXPECT_EQ(addr_offset(c), 0u);
  EXPECT_EQ(arena.num_pages(), 2u);
  // Allocation goes on behind the 200 bytes on page 1; the 100 bytes left on page 0 are not gone
  // back to.
  EXPECT_EQ(*arena.allocate(50), (Addr{1} << 20) | 200);
  // Usage counts whole pages, including the unused end of page 0.
  EXPECT_EQ(arena.mem_usage(), 2 * PAGE_SIZE);
}

TEST(MemoryArena, ExactFitStaysOnThePage) {
  MemoryArena arena;
  ASSERT_EQ(*arena.allocate(PAGE_SIZE - 8), 0u);
  EXPECT_EQ(*arena.allocate(8), PAGE_SIZE - 8);
  // A full page does not open its successor; only the next request does.
  EXPECT_EQ(arena.num_pages(), 1u);
  EXPECT_EQ(*arena.allocate(1), Addr{1} << 20);
}

// Page 4096 would start at 4096 << 20 = 2^32, which wraps to 0 in a 32-bit address and would alias
// page 0.
TEST(MemoryArena, RefusesPage4096InsteadOfWrappingAddresses) {
  MemoryArena arena;
  for (std::size_t page = 0; page < MAX_NUM_PAGES; ++page) {
    const auto addr = arena.allocate(PAGE_SIZE);
    ASSERT_TRUE(addr.has_value()) << page;
    ASSERT_EQ(*addr, static_cast<Addr>(page << 20));
  }
  EXPECT_EQ(arena.num_pages(), MAX_NUM_PAGES);
  const auto refused = arena_allocate(arena, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ArenaError::Full);
  // The refused request must not have raised the page count.
  EXPECT_EQ(arena.num_pages(), MAX_NUM_PAGES);
  // The last page is still usable, and its last byte is not the empty marker.
  arena.ptr(static_cast<Addr>((MAX_NUM_PAGES - 1) << 20))[PAGE_SIZE - 1] = 7;

  // The general error has the kind IoError, so is_arena_full is what tells a full arena apart from
  // other failures.
  const TesseraError error = arena_error_to_tessera(refused.error());
  EXPECT_TRUE(is_arena_full(error));
  EXPECT_EQ(error.kind(), TesseraError::Kind::IoError);
  EXPECT_FALSE(is_arena_full(TesseraError::invalid_argument("x")));
}

TEST(MemoryArena, ALowerCeilingIsRefusedTheSameWay) {
  MemoryArena arena(2);
  ASSERT_TRUE(arena.allocate(PAGE_SIZE).has_value());
  ASSERT_TRUE(arena.allocate(PAGE_SIZE).has_value());
  EXPECT_EQ(arena.allocate(1).error(), ArenaError::Full);
  // The ceiling is a limit, not a reservation: a new arena starts with one page whatever it
  // allows.
  EXPECT_EQ(MemoryArena(100'000).num_pages(), 1u) << "a ceiling above 4096 stays 4096";
}

TEST(MemoryArenaDeathTest, AWritePastAPairOfPagesFaults) {
  MemoryArena arena;
  std::uint8_t* first = arena.ptr(*arena.allocate(PAGE_SIZE));
  std::uint8_t* second = arena.ptr(*arena.allocate(PAGE_SIZE));
  ASSERT_EQ(second, first + PAGE_SIZE) << "the two pages of a pair are one range";
  // The last byte of the pair must be writable, so that the fault below is pinned to the very next
  // byte.
  second[PAGE_SIZE - 1] = 1;
  // The volatile access keeps the compiler from dropping a store whose result is not used.
  EXPECT_DEATH(static_cast<volatile std::uint8_t*>(second)[PAGE_SIZE] = 1, "");
  // The third page starts a new pair, with its own guard.
  std::uint8_t* third = arena.ptr(*arena.allocate(PAGE_SIZE));
  std::uint8_t* fourth = arena.ptr(*arena.allocate(PAGE_SIZE));
  EXPECT_EQ(third[0], 0);
  EXPECT_EQ(fourth, third + PAGE_SIZE);
  EXPECT_DEATH(static_cast<volatile std::uint8_t*>(fourth)[PAGE_SIZE] = 1, "");
}

TEST(MemoryArenaDeathTest, AChunkOfAnEarlierArenaComesBackZeroAndGuarded) {
  // Declared outside the scope so that the address outlives the first arena. It is only compared
  // later, not dereferenced.
  std::uint8_t* first = nullptr;
  {
    MemoryArena arena;
    first = arena.ptr(*arena.allocate(PAGE_SIZE));
    std::uint8_t* second = arena.ptr(*arena.allocate(PAGE_SIZE));
    // Both pages are filled with non-zero bytes, otherwise the zero check at the end could pass
    // without any clearing.
    std::memset(first, 0xAB, PAGE_SIZE);
    std::memset(second, 0xCD, PAGE_SIZE);
  }
  // The chunk the last arena handed back is the next one's first.
  MemoryArena arena;
  std::uint8_t* reused = arena.ptr(*arena.allocate(PAGE_SIZE));
  // Without the same chunk the checks below would only look at fresh memory, so a mismatch stops
  // the test.
  ASSERT_EQ(reused, first);
  std::uint8_t* second = arena.ptr(*arena.allocate(PAGE_SIZE));
  const std::span<const std::uint8_t> chunk(reused, 2 * PAGE_SIZE);
  EXPECT_TRUE(std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_DEATH(static_cast<volatile std::uint8_t*>(second)[PAGE_SIZE] = 1, "");
}

// An address names a page and an offset, not a memory location, so the one taken from the first
// arena stays valid in whichever arena now owns the pages.
TEST(MemoryArena, MovedArenaKeepsItsPages) {
  MemoryArena arena;
  const Addr a = *arena.allocate(4);
  arena.write<std::uint32_t>(a, 42);
  MemoryArena moved(std::move(arena));
  EXPECT_EQ(moved.read<std::uint32_t>(a), 42u);
  MemoryArena other;
  other = std::move(moved);
  EXPECT_EQ(other.read<std::uint32_t>(a), 42u);
}

}  // namespace
}  // namespace tessera::postings
