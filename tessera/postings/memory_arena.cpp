#include "tessera/postings/memory_arena.h"

#include <new>

#include <fmt/format.h>

#include "tessera/core/page_pool.h"
#include "tessera/core/poison_lock.h"

namespace tessera::postings {

namespace {

constexpr std::string_view ARENA_FULL_MESSAGE =
    "The indexing memory arena is full (4096 pages of 1 MiB); the segment must be finished first.";

// Pages are mapped two at a time, as one 2 MiB range aligned to 2 MiB: lists
// and key records are written at random places all over the arena, and on a
// huge page a whole chunk needs one address translation instead of 512.
// Chunks come from the process's page pool: a fresh one is zero-filled by the
// kernel, a reused one (an earlier segment's, still mapped in) is cleared by
// the pool, which costs far less than a fresh one's faults. The bump
// allocator fills every page it opens, so a fresh chunk is mapped in whole at
// once rather than by one fault per 4 KiB on first touch. Each chunk is
// followed by an inaccessible guard, so that a write past its end faults
// instead of landing in other memory.
constexpr std::size_t CHUNK_PAGES = 2;
constexpr std::size_t CHUNK_SIZE = CHUNK_PAGES * PAGE_SIZE;
constexpr core::page_pool::BlockKind CHUNK_KIND{
    .alignment = CHUNK_SIZE, .guard_page = true, .huge_pages = true, .zero_filled = true, .populate = true};

std::uint8_t* new_zeroed_chunk() {
  auto chunk = core::page_pool::acquire(CHUNK_SIZE, CHUNK_KIND);
  if (!chunk) throw std::bad_alloc();
  return *chunk;
}

// The page that follows `pages`, an arena's pages so far: the second half of
// the last chunk, or the first of a new one.
std::uint8_t* next_page(const std::vector<std::uint8_t*>& pages) {
  if (pages.size() % CHUNK_PAGES != 0) return pages.back() + PAGE_SIZE;
  return new_zeroed_chunk();
}

}  // namespace

TesseraError arena_error_to_tessera(ArenaError error, std::size_t key_len) {
  switch (error) {
    case ArenaError::Full:
      return IoError(IoErrorKind::OutOfMemory, std::string(ARENA_FULL_MESSAGE));
    case ArenaError::KeyTooLong:
      break;
  }
  return TesseraError::invalid_argument(
      fmt::format("A term of {} bytes is longer than the 65535 bytes the term table can hold.", key_len));
}

bool is_arena_full(const TesseraError& error) noexcept {
  const IoError* io = error.io_error();
  return io != nullptr && io->kind() == IoErrorKind::OutOfMemory && io->message() == ARENA_FULL_MESSAGE;
}

MemoryArena::MemoryArena(std::size_t max_pages) : max_pages_(max_pages < MAX_NUM_PAGES ? max_pages : MAX_NUM_PAGES) {
  if (max_pages_ == 0) core::abort_with("memory arena: a ceiling of 0 pages");
  pages_.reserve(16);
  pages_.push_back(next_page(pages_));
}

MemoryArena::~MemoryArena() { release(); }

MemoryArena::MemoryArena(MemoryArena&& other) noexcept
    : pages_(std::move(other.pages_)), last_used_(other.last_used_), max_pages_(other.max_pages_) {
  other.pages_.clear();
  other.last_used_ = PAGE_SIZE;
}

MemoryArena& MemoryArena::operator=(MemoryArena&& other) noexcept {
  if (this != &other) {
    release();
    pages_ = std::move(other.pages_);
    last_used_ = other.last_used_;
    max_pages_ = other.max_pages_;
    other.pages_.clear();
    other.last_used_ = PAGE_SIZE;
  }
  return *this;
}

void MemoryArena::release() noexcept {
  for (std::size_t i = 0; i < pages_.size(); i += CHUNK_PAGES) core::page_pool::release(pages_[i], CHUNK_SIZE, CHUNK_KIND);
  pages_.clear();
}

ArenaResult<Addr> MemoryArena::allocate_on_new_page(std::size_t n) {
  if (n > PAGE_SIZE) core::abort_with("memory arena: an allocation larger than a page");
  if (pages_.size() >= max_pages_) return std::unexpected(ArenaError::Full);
  pages_.push_back(next_page(pages_));
  last_used_ = n;
  return static_cast<Addr>(pages_.size() - 1) << NUM_BITS_PAGE_ADDR;
}

}  // namespace tessera::postings
