#include "tessera/postings/memory_arena.h"

#include <cstdlib>
#include <new>

#include <fmt/format.h>

#include "tessera/core/poison_lock.h"

namespace tessera::postings {

namespace {

constexpr std::string_view ARENA_FULL_MESSAGE =
    "The indexing memory arena is full (4096 pages of 1 MiB); the segment must be finished first.";

// calloc hands a request of this size to mmap, whose pages the kernel zeroes:
// no page is written here.
std::uint8_t* new_zeroed_page() {
  void* page = std::calloc(1, PAGE_SIZE);
  if (page == nullptr) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(page);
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

MemoryArena::MemoryArena() {
  pages_.reserve(16);
  pages_.push_back(new_zeroed_page());
}

MemoryArena::~MemoryArena() { release(); }

MemoryArena::MemoryArena(MemoryArena&& other) noexcept
    : pages_(std::move(other.pages_)), last_used_(other.last_used_) {
  other.pages_.clear();
  other.last_used_ = PAGE_SIZE;
}

MemoryArena& MemoryArena::operator=(MemoryArena&& other) noexcept {
  if (this != &other) {
    release();
    pages_ = std::move(other.pages_);
    last_used_ = other.last_used_;
    other.pages_.clear();
    other.last_used_ = PAGE_SIZE;
  }
  return *this;
}

void MemoryArena::release() noexcept {
  for (std::uint8_t* page : pages_) std::free(page);
  pages_.clear();
}

ArenaResult<Addr> MemoryArena::allocate_on_new_page(std::size_t n) {
  if (n > PAGE_SIZE) core::abort_with("memory arena: an allocation larger than a page");
  if (pages_.size() >= MAX_NUM_PAGES) return std::unexpected(ArenaError::Full);
  pages_.push_back(new_zeroed_page());
  last_used_ = n;
  return static_cast<Addr>(pages_.size() - 1) << NUM_BITS_PAGE_ADDR;
}

}  // namespace tessera::postings
