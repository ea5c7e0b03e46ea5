/*
 * Drives glibc's process-wide malloc controls and counters, keeping no state of its own.
 */
#include <malloc.h>

#include "src/platform/allocator.h"

namespace trovia::platform {

void tune_allocator() noexcept {
  // Setting either threshold also turns off glibc's raising of both.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kAllocatorMappingThreshold));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kAllocatorTrimThreshold));
  ::mallopt(M_ARENA_MAX, kAllocatorMaxHeaps);
}

// The pad of 0 keeps no slack at the heap's top.
void release_free_heap() noexcept { ::malloc_trim(0); }

AllocatorUsage allocator_usage() noexcept {
  // The older mallinfo has int fields, which wrap past 2 GiB; these are size_t.
  const struct mallinfo2 info = ::mallinfo2();
  return AllocatorUsage{.heap_bytes = info.arena, .in_use_bytes = info.uordblks, .mapped_bytes = info.hblkhd};
}

}  // namespace trovia::platform
