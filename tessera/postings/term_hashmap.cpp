#include "tessera/postings/term_hashmap.h"

#include <bit>
#include <memory>
#include <new>

#include "tessera/core/os.h"
#include "tessera/core/page_pool.h"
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

// Tables from this size on are mapped on their own (the size of a huge page),
// aligned to it so that every huge page of the table can be one, and through
// the process's page pool, so that the next segment's table of the same size
// is a warm one. Nothing here relies on fresh pages being zero: the vector
// writes every bucket empty before use.
constexpr std::size_t MAPPED_TABLE_BYTES = std::size_t{2} << 20;
constexpr core::page_pool::BlockKind TABLE_KIND{.alignment = MAPPED_TABLE_BYTES, .huge_pages = true};

constexpr std::size_t kPooledListBytes = std::size_t{256} << 10;
constexpr core::page_pool::BlockKind LIST_KIND{};

std::size_t mapped_size(std::size_t bytes) {
  const std::size_t page = core::os::page_size();
  return (bytes + page - 1) / page * page;
}

// `bytes` as a block of `kind` from the page pool, or from the heap when fewer
// than `pooled_from`.
void* allocate_pooled(std::size_t bytes, std::size_t pooled_from, const core::page_pool::BlockKind& kind) {
  if (bytes < pooled_from) return ::operator new(bytes);
  auto pages = core::page_pool::acquire(mapped_size(bytes), kind);
  if (!pages) throw std::bad_alloc();
  return *pages;
}

void deallocate_pooled(void* p, std::size_t bytes, std::size_t pooled_from,
                       const core::page_pool::BlockKind& kind) noexcept {
  if (bytes < pooled_from) return ::operator delete(p, bytes);
  core::page_pool::release(static_cast<std::uint8_t*>(p), mapped_size(bytes), kind);
}

}  // namespace

TermHashMap::Bucket* TermHashMap::BucketAllocator::allocate(std::size_t n) {
  return static_cast<Bucket*>(allocate_pooled(n * sizeof(Bucket), MAPPED_TABLE_BYTES, TABLE_KIND));
}

void TermHashMap::BucketAllocator::deallocate(Bucket* p, std::size_t n) noexcept {
  deallocate_pooled(p, n * sizeof(Bucket), MAPPED_TABLE_BYTES, TABLE_KIND);
}

std::uint32_t* TermHashMap::OccupiedAllocator::allocate(std::size_t n) {
  return static_cast<std::uint32_t*>(allocate_pooled(n * sizeof(std::uint32_t), kPooledListBytes, LIST_KIND));
}

void TermHashMap::OccupiedAllocator::deallocate(std::uint32_t* p, std::size_t n) noexcept {
  deallocate_pooled(p, n * sizeof(std::uint32_t), kPooledListBytes, LIST_KIND);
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
