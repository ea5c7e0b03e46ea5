// ArenaByteList: a growing byte list kept partly inline, partly in blocks of
// a MemoryArena. Each term's recorder holds one; the list holds the term's
// postings as 32-bit VInts.
//
// Header (28 bytes, inside the recorder value):
//
//   | len u32 | tail Addr | inline[16] | head Addr |
//
// Where the bytes of a list lie, by position:
//
//   0 .. 15         inline
//   16 .. 31        block 1 (16 bytes)                       head
//   32 .. 63        block 2 (32 bytes)
//   64 .. 127       block 3 (64 bytes)   ... doubling ...
//   32768 .. 65535  a block of 32768 bytes
//   then every 32768 bytes another block of 32768 bytes
//
// A block is allocated 4 bytes larger than its data; those 4 bytes, right after
// the data, hold the Addr of the next block (u32 little-endian), written when
// the next block opens. `tail` is where the next byte goes.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "tessera/common/vint.h"
#include "tessera/postings/memory_arena.h"

namespace tessera::postings {

inline constexpr std::uint32_t EXPULL_INLINE_LEN = 16;
inline constexpr std::uint32_t EXPULL_MAX_BLOCK_LEN = 32768;

// Packed: it lies unaligned in the term table's key arena, inside a recorder
// value, and is changed there.
struct [[gnu::packed]] ArenaByteList {
  std::uint32_t len = 0;
  Addr tail = NULL_ADDR;
  std::uint8_t inline_bytes[EXPULL_INLINE_LEN] = {};
  Addr head = NULL_ADDR;
};
static_assert(sizeof(ArenaByteList) == 28);

// Bytes left in the block that holds list position `len` (len ≥ 16); 0 when
// the next byte needs a new block. Also the size of that new block when 0.
inline constexpr std::uint32_t expull_room_left(std::uint32_t len) noexcept {
  if (len <= EXPULL_MAX_BLOCK_LEN) return std::bit_ceil(len) - len;
  return (EXPULL_MAX_BLOCK_LEN - len % EXPULL_MAX_BLOCK_LEN) % EXPULL_MAX_BLOCK_LEN;
}
// Data size of the block that opens at list position `len` (len ≥ 16).
inline constexpr std::uint32_t expull_block_len(std::uint32_t len) noexcept {
  return len < EXPULL_MAX_BLOCK_LEN ? len : EXPULL_MAX_BLOCK_LEN;
}

// Appends raw bytes (at most 4096 at a time). Either all of them are appended
// or, when the arena cannot give a block they need, none is (the list is
// unchanged and ArenaError::Full returned).
ArenaResult<void> expull_write_bytes(ArenaByteList& list, MemoryArena& arena, const std::uint8_t* bytes,
                                     std::uint32_t n);

// Appends the bytes `encode(out)` writes at `out` (at most MaxLen; it returns
// how many), with the all-or-nothing rule of expull_write_bytes. When the end
// of the list (its inline part or its last block) has room for MaxLen bytes,
// they are encoded right there: a list grows a few bytes at a time, so this is
// nearly every append. Otherwise they go through a buffer and
// expull_write_bytes. Staying inside a block the arena already gave, the length
// cannot pass 4 GiB on the first path. Always inlined: it runs once per token,
// inside the recorders' inlined record.
template <std::uint32_t MaxLen, typename Encode>
[[gnu::always_inline]] inline ArenaResult<void> expull_write_encoded(ArenaByteList& list, MemoryArena& arena, Encode&& encode) {
  static_assert(MaxLen <= EXPULL_INLINE_LEN);
  if (list.len > EXPULL_INLINE_LEN) {
    if (expull_room_left(list.len) >= MaxLen) [[likely]] {
      const auto n = static_cast<std::uint32_t>(encode(arena.ptr(list.tail)));
      list.tail += n;
      list.len += n;
      return {};
    }
  } else if (list.len + MaxLen <= EXPULL_INLINE_LEN) {
    list.len += static_cast<std::uint32_t>(encode(list.inline_bytes + list.len));
    return {};
  }
  std::uint8_t buf[MaxLen];
  const auto n = static_cast<std::uint32_t>(encode(buf));
  return expull_write_bytes(list, arena, buf, n);
}

// Appends `value` as a 32-bit VInt, all or nothing.
[[gnu::always_inline]] inline ArenaResult<void> expull_write_u32(ArenaByteList& list, MemoryArena& arena, std::uint32_t value) {
  return expull_write_encoded<common::VINT_U32_MAX_LEN>(
      list, arena, [value](std::uint8_t* out) { return common::vint_encode_u32(value, out); });
}

// Appends every byte of the list, in order, to `out`.
void expull_read_to_end(const ArenaByteList& list, const MemoryArena& arena, std::vector<std::uint8_t>& out);

}  // namespace tessera::postings
