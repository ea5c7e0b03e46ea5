#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "src/platform/resident_pages.h"

namespace trovia::platform {

void drop_read_only_pages(const void* begin, const void* end) noexcept {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  // Whole pages only: the pages at either end may hold other data.
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page * page;
  if (first >= last) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace trovia::platform
