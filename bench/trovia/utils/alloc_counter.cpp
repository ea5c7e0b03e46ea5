#include "bench/trovia/utils/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace trovia::bench {
std::atomic<std::uint64_t> allocations{0};
}

void* operator new(std::size_t size) {
  trovia::bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// GCC pairs the free below with the operator new it sees and calls the pair mismatched
// (-Wmismatched-new-delete); here both replace the global ones and are malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
