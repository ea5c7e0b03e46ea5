// The process-wide pool of big page-aligned blocks: the indexing writer's arena
// chunks, term tables and term-sort buffers, handed back when a segment is done
// and handed out again for the next one.
//
// Why: a fresh mapping costs a fault and the zeroing of every page on first
// touch, and a process that maps and unmaps tens of megabytes per segment pays
// it per segment. On virtual machines that give freed memory back to the host
// it is far worse, since the host then faults the pages in as well. A block
// from the pool is still mapped in: reusing it costs neither.
//
// Why it holds no memory the system needs: a block put in the pool is freed
// lazily (os::free_pages_lazily, MADV_FREE): the kernel may take its pages
// whenever it is short of memory, without swapping, and a taken page reads as
// zeros. Until then the pages stay resident (and count in the process's
// resident size). The pool keeps at most POOL_BOUND_BYTES of blocks; a block
// handed back beyond that makes room by unmapping the oldest ones, or is
// unmapped itself when it alone is larger.
//
//   constexpr page_pool::BlockKind kChunk{.alignment = 2 << 20, .guard_page = true,
//                                         .huge_pages = true, .zero_filled = true};
//   auto block = page_pool::acquire(size, kChunk);   // IoResult<std::uint8_t*>
//   ...
//   page_pool::release(*block, size, kChunk);        // the same size and kind
//
// A block goes only to a caller that asks for its size and its kind, so its
// guard page and its huge-page advice are what that caller expects. Its bytes
// are its last user's, or zeros where the kernel took pages, unless the kind
// asks for zero_filled: then acquire clears a reused block (warm pages clear
// at memory speed).
//
// Threads: acquire, release, trim and pooled_bytes may run at once from any
// thread; one mutex guards the free list, held only to pick or add a block
// (no system call runs under it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessera/core/error.h"

namespace tessera::core::page_pool {

// The most bytes the pool keeps (guard pages counted): a name-indexing segment
// of 200 000 entries maps about 38 MB, and a few text-indexing threads at once
// about as much each.
inline constexpr std::size_t POOL_BOUND_BYTES = std::size_t{64} << 20;

// What a block is. The first three fields are properties of the mapping and
// survive its reuse; the last two say what acquire does with a block of the
// kind. A caller uses one constant kind for acquire and release.
struct BlockKind {
  // Where the block starts: a power of two and a multiple of os::page_size()
  // (0: the page size).
  std::size_t alignment = 0;
  // An inaccessible page right after the block, so that a write past its end
  // faults. It is not part of `size`.
  bool guard_page = false;
  // Advised for huge pages (os::advise_huge_pages) when first mapped.
  bool huge_pages = false;
  // Acquired all zeros: a fresh block is, a reused one is cleared.
  bool zero_filled = false;
  // A fresh block is mapped in at once (os::populate_pages) rather than by a
  // fault per page on first touch. A reused block is mapped in already.
  bool populate = false;

  friend bool operator==(const BlockKind&, const BlockKind&) = default;
};

// A block of `size` bytes (a multiple of os::page_size()) of `kind`: the most
// recently released one of that size and kind, or a fresh mapping. The errno of
// a refused mapping is kept.
IoResult<std::uint8_t*> acquire(std::size_t size, const BlockKind& kind);

// Hands back a block from acquire(size, kind): into the pool, freed lazily, or
// unmapped (see the header comment).
void release(std::uint8_t* block, std::size_t size, const BlockKind& kind) noexcept;

// Unmaps every block in the pool: for a process that is done indexing for a
// long while, and for tests that need an empty pool.
void trim() noexcept;

// The bytes the pool holds now, guard pages counted.
std::size_t pooled_bytes() noexcept;

}  // namespace tessera::core::page_pool
