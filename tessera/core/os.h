// The engine's operating-system seam for memory pages and random bytes.
//
// Files and folders go through tessera/directory, threads through
// tessera/core/threads and process-wide fences through tessera/core/asymmetric_fence;
// memory pages and the random source are asked for here, so that no other area
// includes a system header for them.
//
//   auto pages = os::map_pages(size, /*populate=*/true);   // zero-filled, read-write
//   os::protect_none(*pages + size - os::page_size(), os::page_size());
//   ...
//   os::unmap_pages(*pages, size);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tessera/core/error.h"

namespace tessera::core::os {

// The size of a virtual-memory page, in bytes (read once, then kept).
std::size_t page_size() noexcept;

// `size` bytes of fresh private anonymous memory, readable, writable and
// zero-filled by the system. With `populate` every page is mapped in by this call
// rather than by a fault on first touch. The errno of a refusal is kept.
IoResult<std::uint8_t*> map_pages(std::size_t size, bool populate);

// The same as map_pages without `populate`, starting at a multiple of
// `alignment` (a power of two and a multiple of page_size()), so that the
// system can back it with huge pages. Handed back with unmap_pages(address,
// size) like any other range.
IoResult<std::uint8_t*> map_aligned_pages(std::size_t size, std::size_t alignment);

// Maps in every page of [address, address + size), a page-aligned range from
// map_pages, now, as a first write to each would: with huge pages advised, in
// as few of them as the system can give.
void populate_pages(std::uint8_t* address, std::size_t size) noexcept;

// Makes the pages of [address, address + size) inaccessible, so that any access
// faults. `address` must be page-aligned.
IoResult<void> protect_none(std::uint8_t* address, std::size_t size);

// Hands a range from map_pages back to the system.
void unmap_pages(std::uint8_t* address, std::size_t size) noexcept;

// Tells the system that the bytes of [address, address + size), a page-aligned
// range from map_pages, are no longer needed, while the range stays mapped: the
// system may take its pages whenever it is short of memory, without writing
// them anywhere. Until then the pages keep their old bytes and a write to one
// takes it back at no cost; a page taken reads as zeros. Each page therefore
// holds either its old bytes or zeros, until written.
void free_pages_lazily(std::uint8_t* address, std::size_t size) noexcept;

// A hint that [address, address + size), from map_pages and not touched yet, is
// best backed by huge pages: memory read at random places then needs far fewer
// address translations. Only the huge pages wholly inside the range can be
// used. Systems without them ignore it.
void advise_huge_pages(std::uint8_t* address, std::size_t size) noexcept;

// Fills all of `out` from the system's random source, reading again after a
// short read or an interruption. On a failure the bytes read so far stay in `out`.
IoResult<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace tessera::core::os
