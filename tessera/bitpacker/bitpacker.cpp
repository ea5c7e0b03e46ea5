/*
 * Packs integers into a little-endian bit stream, reads them back by index, and builds a growable
 * list on top. BitPacker gathers values in a 64-bit word and hands out each word as it fills, so a
 * stream is complete only after flush or close. BlockedBitpacker collects 128 values, packs them
 * as distances from their minimum, and answers get from the packed blocks or from the values still
 * waiting.
 */
#include "tessera/bitpacker/bitpacker.h"

#include <algorithm>
#include <cstring>

#include "tessera/common/endian.h"
#include "tessera/core/poison_lock.h"

namespace tessera::bitpacker {

bool BitPacker::push(std::uint64_t value, std::uint8_t num_bits, std::uint64_t& full) {
  const std::uint32_t q = pending_ + num_bits;
  buffer_ |= value << pending_;  // pending_ < 64
  // The value straddles two words. With 60 bits pending and a width of 10, its low 4 bits complete
  // this word and the other 6 start the next. pending_ is at least 1 here, so the shift by 64 -
  // pending_ stays below 64.
  if (q > 64) {
    full = buffer_;
    buffer_ = value >> (64 - pending_);
    pending_ = q - 64;
    return true;
  }
  // An exact fill has its own branch because a 64-bit value on an empty buffer would otherwise be
  // shifted by 64, which is undefined.
  if (q == 64) {
    full = buffer_;
    buffer_ = 0;
    pending_ = 0;
    return true;
  }
  pending_ = q;
  return false;
}

void BitPacker::write(std::uint64_t value, std::uint8_t num_bits, std::vector<std::uint8_t>& out) {
  std::uint64_t full;
  if (push(value, num_bits, full)) common::append_le(out, full);
}

IoResult<void> BitPacker::write(std::uint64_t value, std::uint8_t num_bits, common::Write& out) {
  std::uint64_t full;
  if (push(value, num_bits, full)) return out.write_u64_le(full);
  return {};
}

void BitPacker::flush(std::vector<std::uint8_t>& out) {
  if (pending_ == 0) return;
  // Rounds up to whole bytes: 9 pending bits take 2 bytes, the unused high bits being zero.
  const std::size_t n = (pending_ + 7) / 8;
  std::uint8_t bytes[8];
  common::store_u64_le(bytes, buffer_);
  out.insert(out.end(), bytes, bytes + n);
  buffer_ = 0;
  pending_ = 0;
}

IoResult<void> BitPacker::flush(common::Write& out) {
  if (pending_ == 0) return {};
  const std::size_t n = (pending_ + 7) / 8;
  std::uint8_t bytes[8];
  common::store_u64_le(bytes, buffer_);
  // Emptied before the write, so the bits are gone from the packer even if the write fails.
  buffer_ = 0;
  pending_ = 0;
  return out.write_all(std::span<const std::uint8_t>(bytes, n));
}

void BitPacker::close(std::vector<std::uint8_t>& out) {
  flush(out);
  out.insert(out.end(), 7, 0);
}

IoResult<void> BitPacker::close(common::Write& out) {
  TESSERA_TRY_VOID(flush(out));
  static constexpr std::uint8_t kPadding[7] = {};
  return out.write_all(std::span<const std::uint8_t>(kPadding, 7));
}

std::uint64_t BitUnpacker::load_partial(std::span<const std::uint8_t> data, std::uint64_t byte) {
  std::uint8_t bytes[8] = {};
  // With 10 bytes of data and byte 6, the last 4 bytes are copied and the rest stay zero. A start
  // at or past the end gives zero.
  if (byte < data.size()) std::memcpy(bytes, data.data() + byte, std::min<std::uint64_t>(8, data.size() - byte));
  return common::load_u64_le(bytes);
}

// ---------------------------------------------------------------------------

namespace {
// The low 56 bits of offset_and_bits hold the block's offset; the width sits in the top byte.
constexpr std::uint64_t kOffsetMask = (1ULL << 56) - 1;
}

// Starts with the 8 padding bytes already in place, because flush takes 8 off before it appends.
BlockedBitpacker::BlockedBitpacker() : compressed_(8, 0) { buffer_.reserve(BLOCK_SIZE); }

void BlockedBitpacker::add(std::uint64_t value) {
  buffer_.push_back(value);
  if (buffer_.size() == BLOCK_SIZE) flush();
}

void BlockedBitpacker::flush() {
  if (buffer_.empty()) return;
  const auto [min_it, max_it] = std::minmax_element(buffer_.begin(), buffer_.end());
  const std::uint64_t min = *min_it;
  // 1000, 1003 and 1001 are stored as 0, 3 and 1 at width 2 with base 1000.
  const std::uint8_t num_bits = compute_num_bits(*max_it - min);
  // Drops the padding so that the new block starts right after the last one; it is put back at the
  // end.
  compressed_.resize(compressed_.size() - 8);
  const std::uint64_t offset = compressed_.size();
  BitPacker packer;
  for (const std::uint64_t v : buffer_) packer.write(v - min, num_bits, compressed_);
  packer.flush(compressed_);
  blocks_.push_back({offset | (static_cast<std::uint64_t>(num_bits) << 56), min});
  buffer_.clear();
  compressed_.insert(compressed_.end(), 8, 0);
}

std::uint64_t BlockedBitpacker::get(std::size_t index) const {
  // Counts 128 values for each packed block: index 300 is slot 44 of block 2.
  const std::size_t block = index / BLOCK_SIZE;
  const std::size_t slot = index % BLOCK_SIZE;
  if (block < blocks_.size()) {
    const Block& b = blocks_[block];
    const auto num_bits = static_cast<std::uint8_t>(b.offset_and_bits >> 56);
    // Width 0 means that all values equal the base and the block has no bytes.
    if (num_bits == 0) return b.base;
    const std::size_t offset = static_cast<std::size_t>(b.offset_and_bits & kOffsetMask);
    const BitUnpacker unpacker(num_bits);
    // The span runs on past the block to the end of the padding, so the 8-byte load also works for
    // the last block's last values.
    return b.base + unpacker.get(slot, std::span<const std::uint8_t>(compressed_).subspan(offset));
  }
  if (slot >= buffer_.size()) core::abort_with("BlockedBitpacker::get: index beyond the values added");
  return buffer_[slot];
}

std::size_t BlockedBitpacker::mem_usage() const {
  return 72 + compressed_.capacity() + 16 * blocks_.capacity() + 8 * buffer_.capacity();
}

}  // namespace tessera::bitpacker
