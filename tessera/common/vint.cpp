/*
 * Encodes and decodes VInts for sinks, byte views and runs of u32 values. Decoding goes through
 * one bounded decoder, which decode_u32 narrows to 32 bits; the run decoders bypass it for
 * one-byte values. Readers move the caller's cursor only after full success, so the list readers
 * work on a copy of the view until the last element is read. Runs carry no count: the reader must
 * size its output to the number of values encoded and, for a sorted run, pass the same offset.
 */
#include "tessera/common/vint.h"

#include "tessera/core/poison_lock.h"

namespace tessera::common {
namespace {

IoError end_of_buffer() { return IoError::invalid_data("Reach end of buffer while reading VInt"); }

}  // namespace

// With 10 or more bytes available the decoder reached its limit without a stop bit; with fewer,
// say 3, the input ended first.
IoError vint_read_error(std::size_t available) {
  return available >= VINT_MAX_LEN ? IoError::invalid_data("Invalid VInt: more than 10 bytes") : end_of_buffer();
}

IoError vint_too_long_error() { return IoError::invalid_data("Invalid VInt: value does not fit in 64 bits"); }

namespace {

// Decodes one VInt at the front of `in`; on success stores the value and its
// length. Never reads beyond `in`, never shifts by 64 or more.
IoResult<std::size_t> decode(std::span<const std::uint8_t> in, std::uint64_t& value) {
  // Values 0 to 127 finish here without the loop; the empty test must come before in[0] is read.
  if (!in.empty() && (in[0] & VINT_STOP_BIT)) [[likely]] {
    value = in[0] & 0x7F;
    return 1;
  }
  std::uint64_t v = 0;
  const std::size_t limit = in.size() < VINT_MAX_LEN ? in.size() : VINT_MAX_LEN;
  for (std::size_t i = 0; i < limit; ++i) {
    const std::uint8_t b = in[i];
    // At i = 9 the shift is 63, so only the lowest payload bit fits. A 10th byte without a stop
    // bit passes this test, but the loop then ends and the value is rejected as too long.
    if (vint_byte_overflows(i, b)) return std::unexpected(vint_too_long_error());
    // For 2C 82 the first byte gives 44 and the second adds 2 << 7 = 256, making 300.
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b & VINT_STOP_BIT) {
      value = v;
      return i + 1;
    }
  }
  return std::unexpected(vint_read_error(in.size()));
}

IoResult<std::size_t> decode_u32(std::span<const std::uint8_t> in, std::uint32_t& value) {
  std::uint64_t v;
  auto n = decode(in, v);
  if (!n) return std::unexpected(std::move(n.error()));
  // The limit is on the value, not the length: a small number padded with zero groups beyond 5
  // bytes is still accepted.
  if (v > UINT32_MAX) return std::unexpected(IoError::invalid_data("Invalid VInt: value does not fit in 32 bits"));
  value = static_cast<std::uint32_t>(v);
  return *n;
}

}  // namespace

IoResult<void> vint_write(std::uint64_t v, Write& out) {
  std::array<std::uint8_t, VINT_MAX_LEN> buf;
  const auto n = vint_encode(v, buf);
  return out.write_all(std::span<const std::uint8_t>(buf.data(), n));
}

IoResult<std::uint64_t> vint_read(OwnedBytes& bytes) {
  std::uint64_t v;
  auto n = decode(bytes.as_span(), v);
  if (!n) return std::unexpected(std::move(n.error()));
  bytes.advance(*n);
  return v;
}

IoResult<std::uint32_t> vint_read_u32(std::span<const std::uint8_t>& cursor) {
  std::uint32_t v;
  auto n = decode_u32(cursor, v);
  if (!n) return std::unexpected(std::move(n.error()));
  cursor = cursor.subspan(*n);
  return v;
}

std::span<const std::uint8_t> vint_compress_sorted(std::span<const std::uint32_t> values, std::uint32_t offset,
                                                   std::span<std::uint8_t> scratch) {
  // Checking the worst case of 5 bytes per value up front lets the loop write without testing for
  // room; 127 values need 635 bytes.
  if (scratch.size() < values.size() * VINT_U32_MAX_LEN) core::abort_with("vint_compress_sorted: scratch too small");
  std::size_t n = 0;
  std::uint32_t previous = offset;
  for (const std::uint32_t v : values) {
    // With offset 10, the values 12 and 300 give gaps 2 and 288, stored as 82 and 20 82. A value
    // below its predecessor wraps modulo 2^32, which the decoder's 32-bit addition undoes.
    std::uint32_t delta = v - previous;
    previous = v;
    while (delta >= 0x80) {
      scratch[n++] = static_cast<std::uint8_t>(delta & 0x7F);
      delta >>= 7;
    }
    scratch[n++] = static_cast<std::uint8_t>(delta | VINT_STOP_BIT);
  }
  return scratch.first(n);
}

std::span<const std::uint8_t> vint_compress_unsorted(std::span<const std::uint32_t> values,
                                                     std::span<std::uint8_t> scratch) {
  if (scratch.size() < values.size() * VINT_U32_MAX_LEN) core::abort_with("vint_compress_unsorted: scratch too small");
  std::size_t n = 0;
  for (std::uint32_t v : values) {
    while (v >= 0x80) {
      scratch[n++] = static_cast<std::uint8_t>(v & 0x7F);
      v >>= 7;
    }
    scratch[n++] = static_cast<std::uint8_t>(v | VINT_STOP_BIT);
  }
  return scratch.first(n);
}

IoResult<std::size_t> vint_uncompress_sorted(std::span<const std::uint8_t> input, std::span<std::uint32_t> output,
                                             std::uint32_t offset) {
  std::size_t pos = 0;
  std::uint32_t value = offset;
  for (auto& out : output) {
    // Most gaps take one byte: those skip the general decoder and its result.
    if (pos < input.size() && (input[pos] & VINT_STOP_BIT)) [[likely]] {
      value += input[pos++] & 0x7F;
      out = value;
      continue;
    }
    std::uint32_t delta;
    // pos never passes input.size(), so subspan stays in range; at the very end it is empty and
    // decodes to the end-of-buffer error. Values decoded before a failure remain in output.
    auto n = decode_u32(input.subspan(pos), delta);
    if (!n) return std::unexpected(std::move(n.error()));
    pos += *n;
    value += delta;
    out = value;
  }
  return pos;
}

IoResult<std::size_t> vint_uncompress_unsorted(std::span<const std::uint8_t> input, std::span<std::uint32_t> output) {
  std::size_t pos = 0;
  for (auto& out : output) {
    if (pos < input.size() && (input[pos] & VINT_STOP_BIT)) [[likely]] {
      out = input[pos++] & 0x7F;
      continue;
    }
    // decode_u32 stores into out only on success, so a failing element keeps its former content.
    auto n = decode_u32(input.subspan(pos), out);
    if (!n) return std::unexpected(std::move(n.error()));
    pos += *n;
  }
  return pos;
}

void vint_append_bytes(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  vint_append(bytes.size(), out);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

IoResult<void> vint_write_bytes(std::span<const std::uint8_t> bytes, Write& out) {
  TESSERA_TRY_VOID(vint_write(bytes.size(), out));
  return out.write_all(bytes);
}

IoResult<OwnedBytes> vint_read_bytes(OwnedBytes& bytes) {
  OwnedBytes cursor = bytes;
  const std::uint64_t n = TESSERA_TRY(vint_read(cursor));
  // Compared as 64 bits before the cast, so a huge length cannot shrink to a plausible one where
  // size_t is narrower.
  if (n > cursor.len()) return std::unexpected(IoError::unexpected_eof());
  OwnedBytes out = TESSERA_TRY(cursor.read_bytes(static_cast<std::size_t>(n)));
  bytes = std::move(cursor);
  return out;
}

void vint_append_u64_list(std::span<const std::uint64_t> values, std::vector<std::uint8_t>& out) {
  vint_append(values.size(), out);
  for (const auto v : values) vint_append(v, out);
}

IoResult<std::vector<std::uint64_t>> vint_read_u64_list(OwnedBytes& bytes) {
  OwnedBytes cursor = bytes;
  const std::uint64_t n = TESSERA_TRY(vint_read(cursor));
  // Every value takes at least one byte: a larger count cannot be satisfied.
  if (n > cursor.len()) return std::unexpected(end_of_buffer());
  std::vector<std::uint64_t> values;
  // n is at most the number of bytes left, which bounds this reservation by the input's size.
  values.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) values.push_back(TESSERA_TRY(vint_read(cursor)));
  bytes = std::move(cursor);
  return values;
}

}  // namespace tessera::common
