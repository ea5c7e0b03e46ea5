#include "tessera/postings/expull.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tessera/core/poison_lock.h"

namespace tessera::postings {

namespace {

// Opens the block that starts at list position list.len: links it from the
// previous block (or makes it the head) and points tail at it.
inline void link_block(ArenaByteList& list, MemoryArena& arena, Addr block) {
  if (list.len == EXPULL_INLINE_LEN) {
    list.head = block;
  } else {
    arena.write<std::uint32_t>(list.tail, block);
  }
  list.tail = block;
}

}  // namespace

ArenaResult<void> expull_write_bytes(ArenaByteList& list, MemoryArena& arena, const std::uint8_t* bytes,
                                     std::uint32_t n) {
  if (n > 4096) core::abort_with("expull_write_bytes: more than 4096 bytes at once");
  if (static_cast<std::uint64_t>(list.len) + n > 0xFFFFFFFFull) core::abort_with("in-memory postings list over 4 GiB");
  // Fast path: the bytes fit the current block (or the inline part).
  if (list.len >= EXPULL_INLINE_LEN + 1 && expull_room_left(list.len) >= n) [[likely]] {
    std::memcpy(arena.ptr(list.tail), bytes, n);
    list.tail += n;
    list.len += n;
    return {};
  }
  if (list.len + n <= EXPULL_INLINE_LEN) {
    std::memcpy(list.inline_bytes + list.len, bytes, n);
    list.len += n;
    return {};
  }

  // The bytes cross into one or more new blocks. Allocate them all before
  // anything is written, so that a refusal leaves the list as it was.
  std::array<Addr, 8> pending{};
  std::size_t num_pending = 0;
  std::vector<Addr> more;  // only for writes that open more than 8 blocks
  {
    std::uint32_t pos = list.len;
    std::uint32_t left = n;
    if (pos < EXPULL_INLINE_LEN) {
      const std::uint32_t k = std::min(left, EXPULL_INLINE_LEN - pos);
      pos += k;
      left -= k;
    }
    while (left > 0) {
      std::uint32_t room = pos == EXPULL_INLINE_LEN ? 0 : expull_room_left(pos);
      if (room == 0) {
        const std::uint32_t size = expull_block_len(pos);
        const auto block = arena.allocate(size + 4);
        if (!block) return std::unexpected(block.error());
        if (num_pending < pending.size()) {
          pending[num_pending++] = *block;
        } else {
          more.push_back(*block);
        }
        room = size;
      }
      const std::uint32_t k = std::min(left, room);
      pos += k;
      left -= k;
    }
  }

  std::size_t next_block = 0;
  while (n > 0) {
    std::uint32_t k;
    if (list.len < EXPULL_INLINE_LEN) {
      k = std::min(n, EXPULL_INLINE_LEN - list.len);
      std::memcpy(list.inline_bytes + list.len, bytes, k);
    } else {
      std::uint32_t room = list.len == EXPULL_INLINE_LEN ? 0 : expull_room_left(list.len);
      if (room == 0) {
        const Addr block = next_block < pending.size() ? pending[next_block] : more[next_block - pending.size()];
        ++next_block;
        room = expull_block_len(list.len);
        link_block(list, arena, block);
      }
      k = std::min(n, room);
      std::memcpy(arena.ptr(list.tail), bytes, k);
      list.tail += k;
    }
    list.len += k;
    bytes += k;
    n -= k;
  }
  return {};
}

void expull_read_to_end(const ArenaByteList& list, const MemoryArena& arena, std::vector<std::uint8_t>& out) {
  const std::uint32_t len = list.len;
  const std::uint32_t first = std::min(len, EXPULL_INLINE_LEN);
  out.insert(out.end(), list.inline_bytes, list.inline_bytes + first);
  std::uint32_t pos = first;
  Addr block = list.head;
  while (pos < len) {
    const std::uint32_t size = expull_block_len(pos);
    const std::uint32_t k = std::min(size, len - pos);
    const std::uint8_t* data = arena.ptr(block);
    out.insert(out.end(), data, data + k);
    pos += k;
    if (pos < len) block = arena.read<std::uint32_t>(block + size);
  }
}

}  // namespace tessera::postings
