// Integers of a fixed bit width packed least-significant bit first.
//
// Value i of width w occupies bits i*w .. i*w + w - 1 of the output read as one
// little-endian bit string. Packing 1, 2, 3 at width 2:
//
//   byte 0 = 0b00_11_10_01 = 0x39, then close() adds 7 zero bytes
//
// A column read by index ends with close(): the 7 padding bytes let every read
// load 8 bytes at the value's byte address, and `compute_num_bits` never picks
// widths 57 to 63, so a value always lies inside those 8 bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "tessera/common/write.h"
#include "tessera/core/error.h"

namespace tessera::bitpacker {

// 0 for 0; otherwise the number of significant bits, with 57..64 all made 64.
constexpr std::uint8_t compute_num_bits(std::uint64_t amplitude) {
  const int bits = std::bit_width(amplitude);
  return static_cast<std::uint8_t>(bits > 56 ? 64 : bits);
}

// Mask of the low `num_bits` bits (0 to 64).
constexpr std::uint64_t low_bits_mask(std::uint32_t num_bits) {
  return num_bits >= 64 ? ~0ULL : (1ULL << num_bits) - 1;
}

class BitPacker {
 public:
  // Appends `value` (which must fit in num_bits, 0 to 64) to the packed stream.
  void write(std::uint64_t value, std::uint8_t num_bits, std::vector<std::uint8_t>& out);
  IoResult<void> write(std::uint64_t value, std::uint8_t num_bits, common::Write& out);
  // Writes the pending bits as whole bytes and empties the buffer.
  void flush(std::vector<std::uint8_t>& out);
  IoResult<void> flush(common::Write& out);
  // flush, then 7 zero bytes of padding.
  void close(std::vector<std::uint8_t>& out);
  IoResult<void> close(common::Write& out);

 private:
  // Returns true when a full 64-bit word must be written out (in `full`).
  bool push(std::uint64_t value, std::uint8_t num_bits, std::uint64_t& full);
  std::uint64_t buffer_ = 0;
  std::uint32_t pending_ = 0;  // bits in buffer_, 0 to 63
};

// Reads values of one width by index.
class BitUnpacker {
 public:
  explicit BitUnpacker(std::uint8_t num_bits) : num_bits_(num_bits), mask_(low_bits_mask(num_bits)) {}
  std::uint8_t num_bits() const { return num_bits_; }

  // Value `index` of `data`. Data cut short (a damaged file) reads as zero bits
  // past its end instead of reading beyond it.
  std::uint64_t get(std::uint64_t index, std::span<const std::uint8_t> data) const {
    if (num_bits_ == 0) return 0;
    const std::uint64_t bit = index * num_bits_;
    const std::uint64_t byte = bit >> 3;
    std::uint64_t word;
    if (byte + 8 <= data.size()) [[likely]] {
      __builtin_memcpy(&word, data.data() + byte, 8);
    } else {
      word = load_partial(data, byte);
    }
    return (word >> (bit & 7)) & mask_;
  }

 private:
  static std::uint64_t load_partial(std::span<const std::uint8_t> data, std::uint64_t byte);
  std::uint8_t num_bits_;
  std::uint64_t mask_;
};

// A growable list of u64 packed in blocks of 128, each at the width of its own
// amplitude above its minimum.
//
//   compressed: block bytes back to back, always followed by 8 zero bytes
//   blocks:     per block (offset | width << 56, base = block minimum)
//   buffer:     up to 128 values not yet packed
class BlockedBitpacker {
 public:
  static constexpr std::size_t BLOCK_SIZE = 128;

  BlockedBitpacker();

  void add(std::uint64_t value);
  // Packs the buffered values as a block (nothing when the buffer is empty).
  void flush();
  // Value i (i < size()).
  std::uint64_t get(std::size_t index) const;
  std::size_t size() const { return blocks_.size() * BLOCK_SIZE + buffer_.size(); }
  // Reserved bytes: 72 + compressed capacity + 16 per block slot + 8 per buffer slot.
  std::size_t mem_usage() const;

  std::size_t num_blocks() const { return blocks_.size(); }
  std::size_t num_buffered() const { return buffer_.size(); }

  class Iterator {
   public:
    using value_type = std::uint64_t;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const BlockedBitpacker* owner, std::size_t index) : owner_(owner), index_(index) {}
    std::uint64_t operator*() const { return owner_->get(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const Iterator& o) const { return index_ == o.index_; }

   private:
    const BlockedBitpacker* owner_ = nullptr;
    std::size_t index_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  struct Block {
    std::uint64_t offset_and_bits;
    std::uint64_t base;
  };
  std::vector<std::uint8_t> compressed_;
  std::vector<Block> blocks_;
  std::vector<std::uint64_t> buffer_;
};

inline BlockedBitpacker blocked_bitpacker_new() { return BlockedBitpacker(); }

}  // namespace tessera::bitpacker
