// Bit-packed blocks of exactly 128 unsigned 32-bit integers.
//
// The postings and positions files store their document ids, term frequencies
// and positions in these blocks. A block packed at width w (0..32) is 16 * w
// bytes:
//
//   value v[i] belongs to lane i % 4; lane j holds v[j], v[j+4], ... v[j+124].
//   Each lane is an LSB-first bit stream of 32 * w bits cut into w u32 words;
//   value k of a lane occupies stream bits k*w .. k*w + w - 1 and may continue
//   in the low bits of the next word.
//
//   +-------------------------------------------------------------+
//   | group 0: lane0.word0 | lane1.word0 | lane2.word0 | lane3.word0 |  16 bytes
//   | group 1: lane0.word1 | lane1.word1 | lane2.word1 | lane3.word1 |
//   | ...                                                          |
//   | group w-1                                                    |
//   +-------------------------------------------------------------+
//   every word little-endian. One group is exactly one 128-bit vector register.
//
// The width is the number of significant bits of the OR of the packed values;
// w = 0 writes nothing. A sorted block packs the wrapping differences
// v[i] - v[i-1], with v[-1] an initial value given by the caller (for doc ids
// the last doc of the previous block); decoding restores them as a running sum.
//
// Several implementations exist (portable, SSE2, SSE4.1); all produce the same
// bytes and read each other's blocks, so the choice never shows in a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessera::bitpacker {

inline constexpr std::size_t POSTINGS_BLOCK_LEN = 128;
// The widest block: 128 values of 32 bits.
inline constexpr std::size_t MAX_PACKED_BLOCK_BYTES = 16 * 32;

// Bytes a block of width num_bits occupies.
constexpr std::size_t packed_block_len(std::uint32_t num_bits) noexcept {
  return std::size_t{16} * num_bits;
}

using BlockValues = std::span<const std::uint32_t, POSTINGS_BLOCK_LEN>;
using BlockOutput = std::span<std::uint32_t, POSTINGS_BLOCK_LEN>;

// The unpacking of one width by one implementation: 128 values into out from
// the 16 * width bytes at in. A sorted kernel adds them up from initial; a
// plain one ignores it.
using UnpackKernel = void (*)(std::uint32_t initial, const std::uint8_t* in, std::uint32_t* out);

// Performs block operations with one implementation, chosen once. Cheap to copy.
//
// Contract (checked; a violation is a programming error that stops the process):
// num_bits <= 32, packed input or output of at least packed_block_len(num_bits)
// bytes. Values handed to block_compress must fit in num_bits bits (bits above
// it are dropped); obtain the width from the width operation of the same kind.
class BlockBitPacker {
 public:
  enum class Kind : std::uint8_t { Scalar = 0, Sse2 = 1, Sse41 = 2 };

  // The fastest implementation this processor runs.
  BlockBitPacker() noexcept;
  // A given implementation; it must be supported (see is_supported).
  explicit BlockBitPacker(Kind kind) noexcept;

  static bool is_supported(Kind kind) noexcept;
  static Kind best_supported() noexcept;
  static std::string_view kind_name(Kind kind) noexcept;

  Kind kind() const noexcept { return kind_; }

  // Width of the values.
  std::uint8_t block_num_bits(BlockValues values) const noexcept;
  // Width of the differences from initial, then between neighbours.
  std::uint8_t block_num_bits_sorted(std::uint32_t initial, BlockValues values) const noexcept;

  // Pack at width num_bits into output; returns the bytes written (16 * num_bits).
  std::size_t block_compress(BlockValues values, std::span<std::uint8_t> output,
                             std::uint32_t num_bits) const noexcept;
  std::size_t block_compress_sorted(std::uint32_t initial, BlockValues values,
                                    std::span<std::uint8_t> output,
                                    std::uint32_t num_bits) const noexcept;

  // Unpack a block of width num_bits from the front of packed; returns the bytes
  // consumed (16 * num_bits).
  std::size_t block_decompress(std::span<const std::uint8_t> packed, BlockOutput output,
                               std::uint32_t num_bits) const noexcept;
  std::size_t block_decompress_sorted(std::uint32_t initial, std::span<const std::uint8_t> packed,
                                      BlockOutput output, std::uint32_t num_bits) const noexcept;
  // The same unpacking without the checks, straight into the width's kernel:
  // for readers that checked every width (<= 32) and that the packed bytes
  // lie in their data when they opened it.
  void block_decompress_unchecked(const std::uint8_t* packed, std::uint32_t* output,
                                  std::uint32_t num_bits) const noexcept {
    unpack_by_width_[num_bits](0, packed, output);
  }
  void block_decompress_sorted_unchecked(std::uint32_t initial, const std::uint8_t* packed,
                                         std::uint32_t* output, std::uint32_t num_bits) const noexcept {
    unpack_sorted_by_width_[num_bits](initial, packed, output);
  }

 private:
  Kind kind_;
  // The implementation's kernels for widths 0 to 32.
  const UnpackKernel* unpack_by_width_;
  const UnpackKernel* unpack_sorted_by_width_;
};

// A packer and the scratch one packed block is written to, owned by each
// serializer that packs blocks. The returned bytes stay valid until the next call.
class BlockEncoder {
 public:
  BlockEncoder() noexcept = default;
  explicit BlockEncoder(BlockBitPacker packer) noexcept : packer_(packer) {}

  struct Packed {
    std::uint8_t num_bits;
    std::span<const std::uint8_t> bytes;
  };

  Packed compress_block_unsorted(BlockValues values) noexcept;
  Packed compress_block_sorted(BlockValues values, std::uint32_t initial) noexcept;

  const BlockBitPacker& packer() const noexcept { return packer_; }

 private:
  BlockBitPacker packer_;
  alignas(16) std::array<std::uint8_t, MAX_PACKED_BLOCK_BYTES> scratch_{};
};

}  // namespace tessera::bitpacker
