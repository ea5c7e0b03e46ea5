// The process's memory allocator: how it is set up at start, and how its free
// memory goes back to the system.
//
// Why it needs setting up (glibc): by default an allocation of 128 KiB or more
// gets a mapping of its own, and freeing such a mapping raises that threshold to
// the freed size (up to 32 MiB). After the first commit of the index has freed a
// few buffers of some megabytes, the buffers of every later commit, merge and
// search come from the per-thread heaps instead, where a long-lived allocation
// made among them pins the pages around it. Under a steady stream of file
// changes those heaps then grow without bound, although the live data stays
// small. A fixed threshold keeps large short-lived buffers in mappings that go
// back whole when freed, and a bound on the number of heaps keeps the many
// short-lived threads (indexing workers, merges, commands) from spreading over
// heaps of their own.
//
// Threads: tune_allocator runs once, first thing in main, before any thread is
// started; release_free_heap and allocator_usage may run on any thread at any
// time.
#pragma once

#include <cstddef>

namespace trovia::platform {

// Allocations of this many bytes or more get a mapping of their own.
inline constexpr std::size_t kAllocatorMappingThreshold = std::size_t{128} << 10;
// Free memory at the top of a heap beyond this many bytes goes back at once.
inline constexpr std::size_t kAllocatorTrimThreshold = std::size_t{128} << 10;
// The most per-thread heaps the allocator makes.
inline constexpr int kAllocatorMaxHeaps = 4;

// Sets the thresholds and the heap bound above. Settings given in the
// environment (MALLOC_MMAP_THRESHOLD_ and the like) are overridden.
void tune_allocator() noexcept;

// What the allocator holds, as it counts it.
struct AllocatorUsage {
  std::size_t heap_bytes = 0;    // the heaps' memory taken from the system
  std::size_t in_use_bytes = 0;  // of it, in live allocations
  std::size_t mapped_bytes = 0;  // allocations in mappings of their own
};
AllocatorUsage allocator_usage() noexcept;

// Gives every free page of the allocator's heaps back to the system: for the end
// of a long piece of work whose buffers are gone (a crawl, a burst of changes).
void release_free_heap() noexcept;

}  // namespace trovia::platform
