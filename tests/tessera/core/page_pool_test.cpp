/*
 * Exercises a process-wide pool that keeps released page blocks and hands them out again. A block
 * is released with the size and kind it was acquired with, since those two decide which later
 * request may take it. The tests compare addresses to tell a reused block from a new mapping, and
 * pooled_bytes() to see what the pool holds. They cover reuse, the size bound, refused mappings,
 * guard pages and several threads at once.
 */
#include "tessera/core/page_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessera/core/os.h"

namespace tessera::core::page_pool {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

bool all_equal(std::span<const std::uint8_t> bytes, std::uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string vm_flags_at(const std::uint8_t* address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    // A mapping's header starts with its range in hex, such as "7f00-7f80 rw-p". Field lines fail
    // this parse: "Anonymous:" gives the digit A, then 'n' as the dash, then no number.
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      // The end address is exclusive. The flag holds for the field lines that follow, until the
      // next header.
      inside = start <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return {};
}

// Each test starts from an empty pool, so that what it acquires is what it
// released.
class PagePool : public ::testing::Test {
 protected:
  void SetUp() override { trim(); }
  void TearDown() override { trim(); }
};

TEST_F(PagePool, ReusedBlocksHaveTheirSizeAlignmentAndAdviceAndAreZeroWhenAskedTo) {
  const std::size_t page = os::page_size();
  struct Case {
    std::size_t size;
    BlockKind kind;
  };
  const Case cases[] = {
      {3 * page, {}},
      {kHuge, {.alignment = kHuge, .huge_pages = true, .zero_filled = true, .populate = true}},
      {kHuge, {.alignment = kHuge, .guard_page = true, .huge_pages = true, .zero_filled = true, .populate = true}},
      {2 * kHuge, {.alignment = kHuge, .huge_pages = true}},
      {16 * page, {.alignment = 16 * page, .zero_filled = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << " alignment " << c.kind.alignment << " zero "
                                    << c.kind.zero_filled);
    // Without this, a case could receive a block that an earlier case left behind, and the check
    // for fresh zeros would read old bytes.
    trim();
    auto fresh = acquire(c.size, c.kind);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
    // Mappings start on a page boundary even when the kind asks for less.
    const std::size_t alignment = std::max(c.kind.alignment, page);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(*fresh) % alignment, 0u);
    const std::span<std::uint8_t> bytes(*fresh, c.size);
    EXPECT_TRUE(all_equal(bytes, 0)) << "fresh memory is the system's zeros";
    // Dirties every byte, so that a zero-filled reuse passes only if the block was really cleared.
    std::fill(bytes.begin(), bytes.end(), 0xA5);
    release(*fresh, c.size, c.kind);
    // The guard page counts towards the pool: 2 MiB plus a 4 KiB page is 2101248 bytes.
    EXPECT_EQ(pooled_bytes(), c.size + (c.kind.guard_page ? page : 0));

    auto reused = acquire(c.size, c.kind);
    ASSERT_TRUE(reused.has_value());
    // The checks below read through `bytes`, which points at the first address, so a different
    // block has to end the test here.
    ASSERT_EQ(*reused, *fresh) << "the block released last comes back";
    EXPECT_EQ(pooled_bytes(), 0u);
    if (c.kind.zero_filled) {
      EXPECT_TRUE(all_equal(bytes, 0));
    }
    if (c.kind.huge_pages) {
      // "hg" is the kernel's flag for huge page advice, which has to survive the release and any
      // clearing.
      EXPECT_NE(vm_flags_at(*reused).find(" hg"), std::string::npos) << vm_flags_at(*reused);
    }
    std::fill(bytes.begin(), bytes.end(), 0x5A);  // all of it is writable still
    release(*reused, c.size, c.kind);
  }
}

TEST_F(PagePool, ABlockGoesOnlyToItsOwnSizeAndKind) {
  const BlockKind plain{.alignment = kHuge};
  const BlockKind guarded{.alignment = kHuge, .guard_page = true};
  auto block = acquire(kHuge, guarded);
  ASSERT_TRUE(block.has_value());
  release(*block, kHuge, guarded);
  // The first request differs from the pooled block only in its guard page, the second only in its
  // size. Neither may take it, so it is still there for the last acquire.
  for (const auto& [size, kind] : {std::pair{kHuge, plain}, std::pair{2 * kHuge, guarded}}) {
    auto other = acquire(size, kind);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, *block);
    release(*other, size, kind);
  }
  auto same = acquire(kHuge, guarded);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, *block);
  release(*same, kHuge, guarded);
}

TEST_F(PagePool, KeepsAtMostItsBoundAndDropsTheOldestFirst) {
  const BlockKind kind{.alignment = kHuge};
  // One more block than fits: the first one released makes room for it.
  const std::size_t count = POOL_BOUND_BYTES / kHuge + 1;
  std::vector<std::uint8_t*> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    auto block = acquire(kHuge, kind);
    ASSERT_TRUE(block.has_value());
    blocks.push_back(*block);
  }
  for (std::uint8_t* block : blocks) release(block, kHuge, kind);
  // Exact equality relies on the bound being a whole number of 2 MiB blocks.
  EXPECT_EQ(pooled_bytes(), POOL_BOUND_BYTES);
  // Taken back newest first; the oldest was unmapped, so it is not among them.
  for (std::size_t i = count; i-- > 1;) {
    auto block = acquire(kHuge, kind);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(*block, blocks[i]);
  }
  EXPECT_EQ(pooled_bytes(), 0u);
  // Fills the pool to its bound again for the check below. Block 0 is left out because the pool
  // has already unmapped it.
  for (std::size_t i = 1; i < count; ++i) release(blocks[i], kHuge, kind);

  // A block larger than the bound is unmapped, and the pool keeps what it has.
  const std::size_t big = POOL_BOUND_BYTES + kHuge;
  auto large = acquire(big, kind);
  ASSERT_TRUE(large.has_value());
  release(*large, big, kind);
  EXPECT_EQ(pooled_bytes(), POOL_BOUND_BYTES);
}

TEST_F(PagePool, RefusedMappingsAreErrors) {
  // 2^62 bytes is more than a process can address, so the mapping fails whatever memory is free.
  const auto refused = acquire(std::size_t{1} << 62, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().raw_os_error(), ENOMEM);
}

using PagePoolDeathTest = PagePool;

// GoogleTest runs suites whose names end in DeathTest first, so the child process is made before
// the test below starts its threads.
TEST_F(PagePoolDeathTest, TheGuardOfAReusedBlockStillFaults) {
  const BlockKind kind{.alignment = kHuge, .guard_page = true, .zero_filled = true};
  auto block = acquire(kHuge, kind);
  ASSERT_TRUE(block.has_value());
  release(*block, kHuge, kind);
  auto reused = acquire(kHuge, kind);
  ASSERT_EQ(*reused, *block);
  // The last byte of the block is writable and the next one belongs to the guard. Volatile keeps
  // the compiler from dropping stores that nothing reads.
  static_cast<volatile std::uint8_t*>(*reused)[kHuge - 1] = 1;
  EXPECT_DEATH(static_cast<volatile std::uint8_t*>(*reused)[kHuge] = 1, "");
  release(*reused, kHuge, kind);
}

TEST_F(PagePool, ThreadsAcquireAndReleaseAtOnceWithoutSharingABlock) {
  const BlockKind kind{.alignment = kHuge, .guard_page = true, .zero_filled = true};
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  const std::size_t page = os::page_size();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Marks run from 1 to 6, so none can be mistaken for a cleared byte.
      const auto mark = static_cast<std::uint8_t>(t + 1);
      for (int round = 0; round < kRounds; ++round) {
        // Sizes of one and two huge pages, so that threads also skip blocks
        // that are not theirs to take.
        const std::size_t size = (round % 2 + 1) * kHuge;
        auto block = acquire(size, kind);
        // A fatal assertion would only leave this lambda, so failures are counted in an atomic and
        // checked after the join.
        if (!block) {
          ++failures;
          return;
        }
        // Every page is zero on arrival; every page holds this thread's mark
        // until it hands the block back.
        bool ok = true;
        for (std::size_t at = 0; at < size; at += page) ok = ok && (*block)[at] == 0;
        for (std::size_t at = 0; at < size; at += page) (*block)[at] = mark;
        // Gives other threads a chance to run while the marks are in place, so a block handed out
        // twice would show a foreign mark.
        std::this_thread::yield();
        for (std::size_t at = 0; at < size; at += page) ok = ok && (*block)[at] == mark;
        if (!ok) ++failures;
        release(*block, size, kind);
      }
    });
  }
  // The lambdas refer to locals of this test, so all threads have to end before it does.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // How many blocks remain depends on how the threads interleaved; only the upper limit is
  // certain.
  EXPECT_LE(pooled_bytes(), POOL_BOUND_BYTES);
}

}  // namespace
}  // namespace tessera::core::page_pool
