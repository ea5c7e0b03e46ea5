// Choice of block kernels and the checks on their arguments.
#include "tessera/bitpacker/block_codec.h"

#include "tessera/bitpacker/block_codec_kernels.h"
#include "tessera/core/poison_lock.h"

namespace tessera::bitpacker {
namespace {

// In a build without the x86 kernels, each kind falls through to the scalar table.
const detail::BlockKernels& kernels_for(BlockBitPacker::Kind kind) noexcept {
  switch (kind) {
#if defined(TESSERA_BLOCK_CODEC_X86)
    case BlockBitPacker::Kind::Sse2:
      return detail::sse2_kernels;
    case BlockBitPacker::Kind::Sse41:
      return detail::sse41_kernels;
#endif
    default:
      return detail::scalar_kernels;
  }
}

void check_width(std::uint32_t num_bits) noexcept {
  if (num_bits > 32) core::abort_with("Block bit width above 32");
}

// Serves both directions: the output when packing and the input when unpacking. Width 5 needs 80
// bytes. The width is checked first, so an impossible width is reported as such and not as a short
// buffer.
void check_room(std::size_t have, std::uint32_t num_bits) noexcept {
  check_width(num_bits);
  if (have < packed_block_len(num_bits)) {
    core::abort_with("Packed block buffer smaller than 16 bytes per bit of width");
  }
}

}  // namespace

// The kernel pointers are looked up from kind_, which works because kind_ is declared first in the
// class and so is initialised first. Keep that order.
BlockBitPacker::BlockBitPacker() noexcept
    : kind_(best_supported()),
      unpack_by_width_(kernels_for(kind_).unpack_by_width),
      unpack_sorted_by_width_(kernels_for(kind_).unpack_sorted_by_width) {}

BlockBitPacker::BlockBitPacker(Kind kind) noexcept
    : kind_(kind),
      unpack_by_width_(kernels_for(kind).unpack_by_width),
      unpack_sorted_by_width_(kernels_for(kind).unpack_sorted_by_width) {
  // Checking after the initialisers is early enough, as they only copy table pointers and run no
  // kernel.
  if (!is_supported(kind)) core::abort_with("Block codec implementation not supported here");
}

bool BlockBitPacker::is_supported(Kind kind) noexcept {
  switch (kind) {
    case Kind::Scalar:
      return true;
#if defined(TESSERA_BLOCK_CODEC_X86)
    // Taken as present wherever the x86 kernels are built, so there is no processor test.
    case Kind::Sse2:
      return true;
    case Kind::Sse41:
      // The processor model may not be filled in yet when this runs from a
      // static initialiser; initialising it twice is harmless.
      __builtin_cpu_init();
      // This kind needs both instruction sets; with either one missing, best_supported settles for
      // SSE2.
      return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
#endif
    default:
      return false;
  }
}

BlockBitPacker::Kind BlockBitPacker::best_supported() noexcept {
  // Tried from fastest to slowest. The static makes the choice once per process, and its
  // initialisation is thread-safe.
  static const Kind best = [] {
    if (is_supported(Kind::Sse41)) return Kind::Sse41;
    if (is_supported(Kind::Sse2)) return Kind::Sse2;
    return Kind::Scalar;
  }();
  return best;
}

std::string_view BlockBitPacker::kind_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::Scalar:
      return "scalar";
    case Kind::Sse2:
      return "sse2";
    case Kind::Sse41:
      return "sse4.1";
  }
  // Reached only by a Kind made from a number outside the enumerators.
  return "unknown";
}

std::uint8_t BlockBitPacker::block_num_bits(BlockValues values) const noexcept {
  return static_cast<std::uint8_t>(kernels_for(kind_).num_bits(values.data()));
}

// From initial 100, the values 103, 104, 110 give the differences 3, 1, 6, and the largest needs 3
// bits. A value below its predecessor wraps: 5 after 7 becomes 2^32 - 2 and forces width 32, so
// unsorted input still packs but gains nothing.
std::uint8_t BlockBitPacker::block_num_bits_sorted(std::uint32_t initial,
                                                   BlockValues values) const noexcept {
  return static_cast<std::uint8_t>(kernels_for(kind_).num_bits_sorted(initial, values.data()));
}

std::size_t BlockBitPacker::block_compress(BlockValues values, std::span<std::uint8_t> output,
                                           std::uint32_t num_bits) const noexcept {
  // The kernel gets bare pointers without lengths, so this is the last point where a short buffer
  // can be caught.
  check_room(output.size(), num_bits);
  kernels_for(kind_).pack(values.data(), output.data(), num_bits);
  return packed_block_len(num_bits);
}

std::size_t BlockBitPacker::block_compress_sorted(std::uint32_t initial, BlockValues values,
                                                  std::span<std::uint8_t> output,
                                                  std::uint32_t num_bits) const noexcept {
  check_room(output.size(), num_bits);
  // Neither initial nor the width is written into the block. The caller has to keep both to decode
  // it.
  kernels_for(kind_).pack_sorted(initial, values.data(), output.data(), num_bits);
  return packed_block_len(num_bits);
}

std::size_t BlockBitPacker::block_decompress(std::span<const std::uint8_t> packed,
                                             BlockOutput output,
                                             std::uint32_t num_bits) const noexcept {
  check_room(packed.size(), num_bits);
  kernels_for(kind_).unpack(packed.data(), output.data(), num_bits);
  // The length follows from the width alone, so a caller can step from one block to the next by
  // the returned count.
  return packed_block_len(num_bits);
}

std::size_t BlockBitPacker::block_decompress_sorted(std::uint32_t initial,
                                                    std::span<const std::uint8_t> packed,
                                                    BlockOutput output,
                                                    std::uint32_t num_bits) const noexcept {
  check_room(packed.size(), num_bits);
  // Initial 100 and the differences 3, 1, 6 give back 103, 104, 110. A wrong initial shifts all
  // 128 values by the same amount, and nothing here detects it.
  kernels_for(kind_).unpack_sorted(initial, packed.data(), output.data(), num_bits);
  return packed_block_len(num_bits);
}

// Measures the width, then packs at it, so no value loses bits. scratch_ holds the widest block,
// 512 bytes, so the room check passes for any width up to 32. The returned span points into this
// encoder: copy or write out the bytes before packing again. A block of zeros has width 0 and an
// empty span.
BlockEncoder::Packed BlockEncoder::compress_block_unsorted(BlockValues values) noexcept {
  const std::uint8_t num_bits = packer_.block_num_bits(values);
  const std::size_t n = packer_.block_compress(values, scratch_, num_bits);
  return {num_bits, std::span<const std::uint8_t>(scratch_.data(), n)};
}

// Measuring and packing must use the same initial, as the first difference depends on it. When all
// 128 values equal initial, the differences are zero and the block takes no bytes.
BlockEncoder::Packed BlockEncoder::compress_block_sorted(BlockValues values,
                                                         std::uint32_t initial) noexcept {
  const std::uint8_t num_bits = packer_.block_num_bits_sorted(initial, values);
  const std::size_t n = packer_.block_compress_sorted(initial, values, scratch_, num_bits);
  return {num_bits, std::span<const std::uint8_t>(scratch_.data(), n)};
}

}  // namespace tessera::bitpacker
