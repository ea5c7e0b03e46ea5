// MemoryArena: the paged bump allocator that holds a segment's in-memory terms
// and postings lists while it is being built.
//
//   Addr (u32):  | page number (12 bits) | offset in the page (20 bits) |
//
//   page 0                     page 1                      ...  page 4095
//   +--------------------+     +--------------------+
//   | allocations | free |     | allocations | free |
//   +--------------------+     +--------------------+
//   1 MiB each, zero-filled; mapped in pairs, each pair one 2 MiB range (huge
//   pages where the system has them) with a guard after it, from the process's
//   page pool (tessera/core/page_pool.h) and back to it with the arena
//
// An allocation never straddles pages, so `Addr + n` stays inside the same
// allocation; pages never move and are freed only with the arena. An arena
// holds at most 4096 pages (4 GiB): asking for more is refused with
// ArenaError::Full, never wrapped into a reused address.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <type_traits>
#include <vector>

#include "tessera/core/error.h"

namespace tessera::postings {

using Addr = std::uint32_t;

inline constexpr std::uint32_t NUM_BITS_PAGE_ADDR = 20;
inline constexpr std::size_t PAGE_SIZE = std::size_t{1} << NUM_BITS_PAGE_ADDR;  // 1 MiB
inline constexpr std::size_t MAX_NUM_PAGES = 4096;
// The address no allocation ever has (page 4095 ends one byte before it).
inline constexpr Addr NULL_ADDR = 0xFFFFFFFF;

// Why an in-memory indexing structure refused to grow.
enum class ArenaError : std::uint8_t {
  Full,        // the arena would need page 4096
  KeyTooLong,  // a term longer than the 16-bit key length of the term table
};
template <typename T>
using ArenaResult = std::expected<T, ArenaError>;

// The engine error for an ArenaError: Full is an IoError of kind OutOfMemory
// (the segment writer finishes the segment when it sees one, see
// is_arena_full); KeyTooLong is InvalidArgument naming the length.
TesseraError arena_error_to_tessera(ArenaError error, std::size_t key_len = 0);
bool is_arena_full(const TesseraError& error) noexcept;

inline constexpr std::uint32_t addr_page(Addr addr) noexcept { return addr >> NUM_BITS_PAGE_ADDR; }
inline constexpr std::uint32_t addr_offset(Addr addr) noexcept { return addr & (PAGE_SIZE - 1); }

class MemoryArena {
 public:
  // One zero-filled page. `max_pages` (at most 4096, the reach of an Addr)
  // lowers the ceiling, for callers and tests that want to meet it early.
  explicit MemoryArena(std::size_t max_pages = MAX_NUM_PAGES);
  ~MemoryArena();
  MemoryArena(MemoryArena&& other) noexcept;
  MemoryArena& operator=(MemoryArena&& other) noexcept;
  MemoryArena(const MemoryArena&) = delete;
  MemoryArena& operator=(const MemoryArena&) = delete;

  // A fresh zero-filled range of n bytes (n ≤ PAGE_SIZE; a larger request is
  // a programming error). A request that does not fit the rest of the last
  // page opens a new page.
  ArenaResult<Addr> allocate(std::size_t n) {
    if (last_used_ + n <= PAGE_SIZE) [[likely]] {
      const Addr addr = (static_cast<Addr>(pages_.size() - 1) << NUM_BITS_PAGE_ADDR) | static_cast<Addr>(last_used_);
      last_used_ += n;
      return addr;
    }
    return allocate_on_new_page(n);
  }

  std::uint8_t* ptr(Addr addr) noexcept { return pages_[addr_page(addr)] + addr_offset(addr); }
  const std::uint8_t* ptr(Addr addr) const noexcept { return pages_[addr_page(addr)] + addr_offset(addr); }

  // Unaligned reads and writes of plain values.
  template <typename T>
  T read(Addr addr) const noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, ptr(addr), sizeof(T));
    return value;
  }
  template <typename T>
  void write(Addr addr, const T& value) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(ptr(addr), &value, sizeof(T));
  }

  std::size_t num_pages() const noexcept { return pages_.size(); }
  // Pages × 1 MiB (pages are mapped two at a time: one more may be mapped).
  std::size_t mem_usage() const noexcept { return pages_.size() * PAGE_SIZE; }
  // Bytes handed out, counting the unused ends of full pages.
  std::size_t allocated_bytes() const noexcept { return pages_.empty() ? 0 : (pages_.size() - 1) * PAGE_SIZE + last_used_; }

 private:
  ArenaResult<Addr> allocate_on_new_page(std::size_t n);
  void release() noexcept;

  std::vector<std::uint8_t*> pages_;
  std::size_t last_used_ = 0;  // bytes used in the last page
  std::size_t max_pages_ = MAX_NUM_PAGES;
};

// The allocation under its free-function name.
inline ArenaResult<Addr> arena_allocate(MemoryArena& arena, std::size_t n) { return arena.allocate(n); }

}  // namespace tessera::postings
