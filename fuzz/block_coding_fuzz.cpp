// Block coding: VInt streams and 128-integer bit-packed blocks. Every packer this
// processor runs must decode a block to the same integers, and re-packing them at
// the width read gives the bytes back.
#include <array>

#include "fuzz/fuzz_input.h"
#include "tessera/bitpacker/block_codec.h"
#include "tessera/common/vint.h"
#include "tessera/core/check.h"

// Takes one byte for the bit width and four for the base of the sorted decoding, then gives the
// same remaining bytes to the block decoders and each VInt decoder in turn.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessera;
  using bitpacker::BlockBitPacker;
  tessera::fuzz::FuzzInput in(data, size);
  // Gives 0 to 32, the widths a 32-bit integer can need; at width 0 a block occupies no bytes.
  const std::uint32_t num_bits = in.take_u8() % 33;
  const auto initial = static_cast<std::uint32_t>(in.take_le(4));
  const auto rest = in.rest_vec();

  // 128 integers of num_bits bits fill exactly 16 * num_bits bytes, so width 5 needs 80. Shorter
  // input skips the block part but still reaches the VInt decoders.
  if (rest.size() >= 16 * num_bits) {
    std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> first{}, first_sorted{};
    // The scalar packer's output is the reference the SIMD packers are compared with.
    const BlockBitPacker scalar(BlockBitPacker::Kind::Scalar);
    TESSERA_CHECK(scalar.block_decompress(rest, first, num_bits) == 16 * num_bits, "consumed bytes");
    scalar.block_decompress_sorted(initial, rest, first_sorted, num_bits);
    for (auto kind : {BlockBitPacker::Kind::Sse2, BlockBitPacker::Kind::Sse41}) {
      if (!BlockBitPacker::is_supported(kind)) continue;
      const BlockBitPacker packer(kind);
      std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> out{}, out_sorted{};
      packer.block_decompress(rest, out, num_bits);
      packer.block_decompress_sorted(initial, rest, out_sorted, num_bits);
      TESSERA_CHECK(out == first && out_sorted == first_sorted, "every packer decodes the same integers");
    }
    std::array<std::uint8_t, bitpacker::MAX_PACKED_BLOCK_BYTES> packed{};
    // A block ends on a whole byte at every width, so there are no padding bits that re-packing
    // could lose.
    const std::size_t written = scalar.block_compress(first, packed, num_bits);
    TESSERA_CHECK(std::equal(packed.begin(), packed.begin() + written, rest.begin()), "re-packing gives the bytes");
  }

  std::span<const std::uint8_t> cursor(rest);
  while (!cursor.empty()) {
    const std::size_t before = cursor.size();
    const auto v = common::vint_read(cursor);
    if (!v) {
      TESSERA_CHECK(cursor.size() == before, "a refused VInt consumes nothing");
      break;
    }
    // A lower bound only, so an encoding longer than the shortest one is accepted.
    TESSERA_CHECK(before - cursor.size() >= common::vint_len(*v), "a VInt takes at least its minimal length");
  }
  std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> out{};
  // A refusal is an acceptable outcome for these decoders; only a returned count is held to the
  // input's size.
  if (auto n = common::vint_uncompress_sorted(rest, out, initial)) TESSERA_CHECK(*n <= rest.size(), "bounded");
  if (auto n = common::vint_uncompress_unsorted(rest, out)) TESSERA_CHECK(*n <= rest.size(), "bounded");
  common::OwnedBytes list(rest);
  // Each VInt takes at least one byte, so a list cannot hold more values than the input has bytes.
  if (auto values = common::vint_read_u64_list(list)) TESSERA_CHECK(values->size() <= rest.size(), "bounded");
  return 0;
}
