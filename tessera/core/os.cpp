#include "tessera/core/os.h"

#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tessera::core::os {

std::size_t page_size() noexcept {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

IoResult<std::uint8_t*> map_pages(std::size_t size, bool populate) {
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0);
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (address == MAP_FAILED) return std::unexpected(IoError::from_errno(errno));
  return static_cast<std::uint8_t*>(address);
}

IoResult<std::uint8_t*> map_aligned_pages(std::size_t size, std::size_t alignment) {
  // Over-map by the alignment, then hand back the ends around the aligned range.
  auto mapped = map_pages(size + alignment, /*populate=*/false);
  if (!mapped) return mapped;
  std::uint8_t* base = *mapped;
  const std::size_t lead = (alignment - reinterpret_cast<std::uintptr_t>(base) % alignment) % alignment;
  if (lead > 0) unmap_pages(base, lead);
  if (alignment > lead) unmap_pages(base + lead + size, alignment - lead);
  return base + lead;
}

void populate_pages(std::uint8_t* address, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  if (::madvise(address, size, MADV_POPULATE_WRITE) == 0) return;
#endif
  // Older systems: a write to each page (of zero, which it holds already).
  const std::size_t page = page_size();
  for (std::size_t offset = 0; offset < size; offset += page) static_cast<volatile std::uint8_t*>(address)[offset] = 0;
}

IoResult<void> protect_none(std::uint8_t* address, std::size_t size) {
  if (::mprotect(address, size, PROT_NONE) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

void unmap_pages(std::uint8_t* address, std::size_t size) noexcept { ::munmap(address, size); }

void free_pages_lazily(std::uint8_t* address, std::size_t size) noexcept {
#ifdef MADV_FREE
  if (::madvise(address, size, MADV_FREE) == 0) return;
#endif
  // Systems without lazy freeing: the pages are dropped now and read as zeros,
  // so that the range never holds memory the system cannot take back.
  (void)::madvise(address, size, MADV_DONTNEED);
}

void advise_huge_pages(std::uint8_t* address, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  (void)::madvise(address, size, MADV_HUGEPAGE);
#else
  (void)address;
  (void)size;
#endif
}

IoResult<void> random_bytes(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tessera::core::os
