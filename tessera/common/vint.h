// Variable-length unsigned integers, 7 bits a byte, lowest group first.
//
//   value            bytes
//   0                80
//   127              FF
//   128              00 81
//   300              2C 82
//   2^64 - 1         7F 7F 7F 7F 7F 7F 7F 7F 7F 81
//
// The top bit is a stop bit set on the LAST byte (the reverse of LEB128). A u64
// takes 1 to 10 bytes, a u32 1 to 5.
//
// VInt runs: u32 values back to back with no count; a sorted run stores each
// value as its difference from the previous one (the first from a given offset).
// VInt-prefixed lists: a VInt length or count, then the bytes or the values.
//
// Names: vint_<verb>[_<form>]. vint_encode fills a fixed buffer, vint_append grows
// a byte vector, vint_write goes to a sink, vint_read takes from the front of a
// cursor; _u32 is the 32-bit form, _bytes and _u64_list the VInt-prefixed lists.
// Readers return an error for cut or overlong input and consume nothing on
// failure; vint_read_u32_unchecked is the hot-path reader of the engine's own
// in-memory lists, which stops the program instead of returning an error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tessera/common/owned_bytes.h"
#include "tessera/common/write.h"
#include "tessera/core/check.h"
#include "tessera/core/error.h"

namespace tessera::common {

inline constexpr std::size_t VINT_MAX_LEN = 10;
inline constexpr std::size_t VINT_U32_MAX_LEN = 5;
inline constexpr std::uint8_t VINT_STOP_BIT = 0x80;

// Writes the VInt of v at the start of buf; returns its length (1 to 10).
inline std::size_t vint_encode(std::uint64_t v, std::array<std::uint8_t, VINT_MAX_LEN>& buf) {
  std::size_t n = 0;
  while (v >= 0x80) {
    buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  }
  buf[n++] = static_cast<std::uint8_t>(v | VINT_STOP_BIT);
  return n;
}

// The 32-bit form (1 to 5 bytes); same bytes as vint_encode of the same value.
// `out` has room for VINT_U32_MAX_LEN bytes.
inline std::size_t vint_encode_u32(std::uint32_t v, std::uint8_t* out) {
  std::size_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(v | VINT_STOP_BIT);
  return n;
}
inline std::size_t vint_encode_u32(std::uint32_t v, std::array<std::uint8_t, VINT_U32_MAX_LEN>& buf) {
  return vint_encode_u32(v, buf.data());
}

// Number of bytes vint_encode uses for v.
inline std::size_t vint_len(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Appends the VInt of v.
inline void vint_append(std::uint64_t v, std::vector<std::uint8_t>& out) {
  std::array<std::uint8_t, VINT_MAX_LEN> buf;
  const auto n = vint_encode(v, buf);
  out.insert(out.end(), buf.begin(), buf.begin() + n);
}

// Writes the VInt of v to a sink.
IoResult<void> vint_write(std::uint64_t v, Write& out);

// The error for input without a stop byte where one was due.
IoError vint_read_error(std::size_t available);
// The error for a 10-byte VInt whose value does not fit in 64 bits.
IoError vint_too_long_error();
// Whether byte i of a VInt is a last byte carrying bits beyond the 64th: a 10th byte
// holds bit 63 alone (80 or 81).
inline bool vint_byte_overflows(std::size_t i, std::uint8_t b) { return i == VINT_MAX_LEN - 1 && b > 0x81; }

// Reads a VInt from the front of `cursor` and advances past it. Input that ends
// before a stop byte: InvalidData "Reach end of buffer while reading VInt"; more
// than 10 bytes without a stop bit, or a 10th byte carrying more than the 64th bit:
// InvalidData as well.
inline IoResult<std::uint64_t> vint_read(std::span<const std::uint8_t>& cursor) {
  std::uint64_t v = 0;
  const std::size_t limit = cursor.size() < VINT_MAX_LEN ? cursor.size() : VINT_MAX_LEN;
  for (std::size_t i = 0; i < limit; ++i) {
    const std::uint8_t b = cursor[i];
    if (vint_byte_overflows(i, b)) return std::unexpected(vint_too_long_error());
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b & VINT_STOP_BIT) {
      cursor = cursor.subspan(i + 1);
      return v;
    }
  }
  return std::unexpected(vint_read_error(cursor.size()));
}
IoResult<std::uint64_t> vint_read(OwnedBytes& bytes);
// A VInt that must fit in 32 bits (InvalidData otherwise).
IoResult<std::uint32_t> vint_read_u32(std::span<const std::uint8_t>& cursor);

// Reads a 32-bit VInt from data the engine itself produced in memory, looking at
// no more than 5 bytes. No stop bit within them (or the data ends first) is a
// broken invariant: the program stops with "Corrupted data. Invalid VInt 32".
// Inline: it is the inner loop of replaying every in-memory postings list.
inline std::uint32_t vint_read_u32_unchecked(std::span<const std::uint8_t>& cursor) {
  std::uint32_t v = 0;
  const std::size_t limit = cursor.size() < VINT_U32_MAX_LEN ? cursor.size() : VINT_U32_MAX_LEN;
  for (std::size_t i = 0; i < limit; ++i) {
    const std::uint8_t b = cursor[i];
    v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if (b & VINT_STOP_BIT) {
      cursor = cursor.subspan(i + 1);
      return v;
    }
  }
  core::abort_with("Corrupted data. Invalid VInt 32");
}

// VInt runs of at most 127 u32 values (the tails of posting lists), encoded into
// `scratch` (room for 5 bytes per value); returns the bytes written.
std::span<const std::uint8_t> vint_compress_sorted(std::span<const std::uint32_t> values, std::uint32_t offset,
                                                   std::span<std::uint8_t> scratch);
std::span<const std::uint8_t> vint_compress_unsorted(std::span<const std::uint32_t> values,
                                                     std::span<std::uint8_t> scratch);
// Decodes output.size() values from `input`; returns the bytes consumed, or an
// error when the input is cut or a value does not fit in 32 bits.
IoResult<std::size_t> vint_uncompress_sorted(std::span<const std::uint8_t> input, std::span<std::uint32_t> output,
                                             std::uint32_t offset);
IoResult<std::size_t> vint_uncompress_unsorted(std::span<const std::uint8_t> input, std::span<std::uint32_t> output);

// VInt-prefixed lists.
void vint_append_bytes(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
IoResult<void> vint_write_bytes(std::span<const std::uint8_t> bytes, Write& out);
// A VInt length n and n bytes, as a view; data shorter than n gives
// UnexpectedEof "failed to fill whole buffer".
IoResult<OwnedBytes> vint_read_bytes(OwnedBytes& bytes);
void vint_append_u64_list(std::span<const std::uint64_t> values, std::vector<std::uint8_t>& out);
// A VInt count n and n VInt values; the count is checked against the bytes left
// before anything is reserved.
IoResult<std::vector<std::uint64_t>> vint_read_u64_list(OwnedBytes& bytes);

}  // namespace tessera::common
