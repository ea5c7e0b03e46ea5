#include "tessera/core/page_pool.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "tessera/core/os.h"

namespace tessera::core::page_pool {

namespace {

// The most blocks the pool keeps, whatever their sizes: the free list is
// reserved once at this length, so that release never allocates.
constexpr std::size_t MAX_POOLED_BLOCKS = 64;

struct PooledBlock {
  std::uint8_t* block = nullptr;
  std::size_t size = 0;
  BlockKind kind;
};

std::size_t mapped_size(std::size_t size, const BlockKind& kind) {
  return size + (kind.guard_page ? os::page_size() : 0);
}

struct FreeList {
  FreeList() { blocks.reserve(MAX_POOLED_BLOCKS); }

  std::mutex mutex;
  // Guarded by `mutex`: the pooled blocks, oldest released first, and the sum
  // of their mapped sizes.
  std::vector<PooledBlock> blocks;
  std::size_t bytes = 0;
};

// Never destroyed: threads may hand blocks back while the process exits.
FreeList& free_list() {
  static FreeList* const list = new FreeList;
  return *list;
}

void unmap(const PooledBlock& b) noexcept { os::unmap_pages(b.block, mapped_size(b.size, b.kind)); }

// The most recently released block of `size` and `kind`, out of the pool, or
// null.
std::uint8_t* take(std::size_t size, const BlockKind& kind) {
  FreeList& list = free_list();
  const std::lock_guard lock(list.mutex);
  for (auto it = list.blocks.end(); it != list.blocks.begin();) {
    --it;
    if (it->size == size && it->kind == kind) {
      std::uint8_t* const block = it->block;
      list.bytes -= mapped_size(size, kind);
      list.blocks.erase(it);
      return block;
    }
  }
  return nullptr;
}

IoResult<std::uint8_t*> map_fresh(std::size_t size, const BlockKind& kind) {
  const std::size_t page = os::page_size();
  const std::size_t mapped = mapped_size(size, kind);
  auto block = kind.alignment > page ? os::map_aligned_pages(mapped, kind.alignment)
                                     : os::map_pages(mapped, /*populate=*/false);
  if (!block) return block;
  if (kind.guard_page) {
    if (auto guarded = os::protect_none(*block + size, page); !guarded) {
      os::unmap_pages(*block, mapped);
      return std::unexpected(std::move(guarded.error()));
    }
  }
  if (kind.huge_pages) os::advise_huge_pages(*block, size);
  if (kind.populate) os::populate_pages(*block, size);
  return block;
}

}  // namespace

IoResult<std::uint8_t*> acquire(std::size_t size, const BlockKind& kind) {
  std::uint8_t* const reused = take(size, kind);
  if (reused == nullptr) return map_fresh(size, kind);
  if (kind.zero_filled) std::memset(reused, 0, size);
  return reused;
}

void release(std::uint8_t* block, std::size_t size, const BlockKind& kind) noexcept {
  const std::size_t mapped = mapped_size(size, kind);
  if (mapped > POOL_BOUND_BYTES) return os::unmap_pages(block, mapped);
  // The guard page holds nothing to free.
  os::free_pages_lazily(block, size);
  FreeList& list = free_list();
  // Makes room by unmapping the oldest blocks, one at a time so that no
  // system call runs under the lock. An empty list always has room.
  for (;;) {
    PooledBlock oldest;
    {
      const std::lock_guard lock(list.mutex);
      if (list.bytes + mapped <= POOL_BOUND_BYTES && list.blocks.size() < MAX_POOLED_BLOCKS) {
        list.blocks.push_back({block, size, kind});
        list.bytes += mapped;
        return;
      }
      oldest = list.blocks.front();
      list.blocks.erase(list.blocks.begin());
      list.bytes -= mapped_size(oldest.size, oldest.kind);
    }
    unmap(oldest);
  }
}

void trim() noexcept {
  FreeList& list = free_list();
  for (;;) {
    PooledBlock last;
    {
      const std::lock_guard lock(list.mutex);
      if (list.blocks.empty()) return;
      last = list.blocks.back();
      list.blocks.pop_back();
      list.bytes -= mapped_size(last.size, last.kind);
    }
    unmap(last);
  }
}

std::size_t pooled_bytes() noexcept {
  FreeList& list = free_list();
  const std::lock_guard lock(list.mutex);
  return list.bytes;
}

}  // namespace tessera::core::page_pool
