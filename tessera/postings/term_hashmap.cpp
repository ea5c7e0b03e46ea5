#include "tessera/postings/term_hashmap.h"

#include <bit>
#include <memory>
#include <new>

#include "tessera/core/os.h"
#include "tessera/core/poison_lock.h"

namespace tessera::postings {

TermHashMap::TermHashMap(std::size_t table_size) {
  if (table_size == 0) core::abort_with("assertion failed: table_size > 0");
  const std::size_t buckets = std::bit_floor(table_size);
  table_.resize(buckets);
  mask_ = buckets - 1;
  occupied_.reserve(buckets / 2 + 1);
}

namespace {

// Tables from this size on are mapped on their own (the size of a huge page).
constexpr std::size_t MAPPED_TABLE_BYTES = std::size_t{2} << 20;

std::size_t mapped_size(std::size_t bytes) {
  const std::size_t page = core::os::page_size();
  return (bytes + page - 1) / page * page;
}

}  // namespace

TermHashMap::Bucket* TermHashMap::BucketAllocator::allocate(std::size_t n) {
  const std::size_t bytes = n * sizeof(Bucket);
  if (bytes < MAPPED_TABLE_BYTES) return std::allocator<Bucket>().allocate(n);
  const std::size_t size = mapped_size(bytes);
  auto pages = core::os::map_pages(size, /*populate=*/false);
  if (!pages) throw std::bad_alloc();
  core::os::advise_huge_pages(*pages, size);
  return reinterpret_cast<Bucket*>(*pages);
}

void TermHashMap::BucketAllocator::deallocate(Bucket* p, std::size_t n) noexcept {
  const std::size_t bytes = n * sizeof(Bucket);
  if (bytes < MAPPED_TABLE_BYTES) return std::allocator<Bucket>().deallocate(p, n);
  core::os::unmap_pages(reinterpret_cast<std::uint8_t*>(p), mapped_size(bytes));
}

void TermHashMap::resize() {
  const std::size_t new_len = table_.size() * 2;
  std::vector<Bucket, BucketAllocator> fresh(new_len);
  const std::size_t mask = new_len - 1;
  for (std::uint32_t& index : occupied_) {
    const Bucket& old = table_[index];
    std::size_t bucket = old.hash;
    for (;;) {
      bucket = (bucket + 1) & mask;
      if (fresh[bucket].key_addr == NULL_ADDR) break;
    }
    fresh[bucket] = old;
    index = static_cast<std::uint32_t>(bucket);
  }
  table_ = std::move(fresh);
  mask_ = mask;
  // Room for every term the new table takes before its own doubling, so that
  // the list never grows on its own, unaccounted, between doublings.
  occupied_.reserve(new_len / 2 + 1);
}

}  // namespace tessera::postings
