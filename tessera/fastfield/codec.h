// The three column codecs and what they share.
//
// A column is one sub-file of the ".fast" composite file:
//
//   +----------+---------------------------------------------+
//   | codec id | codec data, running to the end of the file |
//   | 1 byte   | (layouts in bitpacked.h, linear_interpol.h, |
//   |          |  multilinear_interpol.h)                    |
//   +----------+---------------------------------------------+
//
// Packed runs inside the codec data are the bit packer's: values of one width
// least-significant bit first, whole u64 words little-endian, and 7 zero bytes
// after the run so that any value is read with one 8-byte load.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tessera/bitpacker/bitpacker.h"
#include "tessera/common/endian.h"
#include "tessera/common/write.h"
#include "tessera/core/error.h"

namespace tessera::fastfield {

enum class FastFieldCodecType : std::uint8_t { Bitpacked = 1, LinearInterpol = 2, MultiLinearInterpol = 3 };

// "Bitpacked", "LinearInterpol", "MultiLinearInterpol".
std::string_view codec_name(FastFieldCodecType type) noexcept;

// A codec's estimated size as a fraction of 64 bits per value.
struct CodecEstimate {
  std::string_view name;
  float ratio = 0.0f;
  std::uint8_t id = 0;
};

// The byte sink of a column being written: collects bytes in a buffer the bit
// packer appends to, and passes them on to the sink in large writes.
class ColumnOutput {
 public:
  explicit ColumnOutput(common::Write& sink) : sink_(&sink) {}

  // The buffer to append to; call maybe_flush() after each batch.
  std::vector<std::uint8_t>& buffer() { return buffer_; }
  IoResult<void> maybe_flush() {
    if (buffer_.size() < kChunk) return {};
    return flush();
  }
  // Passes everything buffered on to the sink (not flushing the sink itself).
  IoResult<void> flush();
  // Bytes written through this output so far.
  std::uint64_t written() const { return flushed_ + buffer_.size(); }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  common::Write* sink_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t flushed_ = 0;
};

// Values start, start + 1, ... of a packed run into `out`. When the whole run
// lies inside `data` the loads are unchecked; otherwise every value goes
// through the unpacker's bounds check (a column cut short reads zero bits).
inline void unpack_run(std::span<const std::uint8_t> data, const bitpacker::BitUnpacker& unpacker,
                       std::uint64_t start, std::span<std::uint64_t> out) {
  const std::uint64_t w = unpacker.num_bits();
  if (out.empty()) return;
  if (w == 0) {
    for (auto& v : out) v = 0;
    return;
  }
  // A run whose last bit position does not fit in 64 bits lies past any data: it takes
  // the checked path, like a run past the end.
  std::uint64_t last_pos = 0;
  std::uint64_t last_bit = 0;
  const bool inside = !__builtin_add_overflow(start, out.size() - 1, &last_pos) &&
                      !__builtin_mul_overflow(last_pos, w, &last_bit) && (last_bit >> 3) + 8 <= data.size();
  if (inside) {
    const std::uint64_t mask = bitpacker::low_bits_mask(static_cast<std::uint32_t>(w));
    std::uint64_t bit = start * w;
    for (auto& v : out) {
      v = (common::load_u64_le(data.data() + (bit >> 3)) >> (bit & 7)) & mask;
      bit += w;
    }
  } else {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = unpacker.get(start + i, data);
  }
}

// How many values of width `num_bits` lie whole in a packed run of `data_len` bytes
// (its 7 padding bytes included): every position a reader may be asked for. Width 0
// holds any number of positions.
inline std::uint64_t packed_positions(std::uint64_t data_len, std::uint8_t num_bits) {
  if (num_bits == 0) return UINT64_MAX;
  const std::uint64_t packed = data_len < 7 ? 0 : data_len - 7;
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(packed) * 8) / num_bits);
}

// Positions a codec reads from its source per batch.
inline constexpr std::size_t kSourceBatch = 256;

}  // namespace tessera::fastfield
