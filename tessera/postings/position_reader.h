// Reads a term's stream of position deltas (layout in position_serializer.h).
//
// The reader keeps an anchor: the absolute index of the first delta of the
// data it still holds, always the start of a block. Reading forward drops the
// blocks left behind by summing their width bytes, without decoding them;
// asking for an index below the anchor restarts from the term's first block.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "tessera/bitpacker/block_codec.h"
#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"

namespace tessera::postings {

class PositionReader {
 public:
  // Over a term's positions bytes. A missing or cut block count is the I/O
  // error "Reach end of buffer while reading VInt"; width bytes or blocks that
  // do not fit the bytes are DataCorruption.
  static Result<PositionReader> open(common::OwnedBytes positions_bytes);

  // Copies the deltas [offset, offset + output.size()) of the stream into
  // output. Deltas beyond the end of the stream are DataCorruption.
  Result<void> read_positions(std::uint64_t offset, std::span<std::uint32_t> output);

  // The deltas [offset, offset + n) when they all lie in the decoded block,
  // nullptr otherwise (read_positions then decodes what they need).
  const std::uint32_t* decoded(std::uint64_t offset, std::size_t n) const {
    const std::uint64_t slot = offset - loaded_start_;  // wraps round below the block
    return slot < buffer_len_ && n <= buffer_len_ - slot ? buffer_.data() + slot : nullptr;
  }

  // No stream holds more deltas than this: its full blocks and one tail.
  std::uint64_t max_len() const { return (initial_widths_.size() + 1) * bitpacker::POSTINGS_BLOCK_LEN; }
  // Absolute index of the first delta the reader still holds.
  std::uint64_t anchor() const { return anchor_; }

 private:
  static constexpr std::uint64_t NONE_LOADED = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

  PositionReader() = default;

  // Decodes block k after the anchor into the buffer.
  void load_block(std::uint64_t k);
  // Drops the first n blocks of the current data; the anchor moves with them.
  void drop_blocks(std::uint64_t n);

  std::span<const std::uint8_t> initial_widths_;
  std::span<const std::uint8_t> initial_data_;
  std::span<const std::uint8_t> widths_;
  std::span<const std::uint8_t> data_;
  common::OwnedBytes owner_;
  std::uint64_t anchor_ = 0;
  std::uint64_t loaded_start_ = NONE_LOADED;
  alignas(16) std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> buffer_{};
  std::size_t buffer_len_ = 0;
  bitpacker::BlockBitPacker packer_;
};

}  // namespace tessera::postings
