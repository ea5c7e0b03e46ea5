// Reads a term's stream of position deltas (layout in position_serializer.h).
//
// The reader keeps an anchor: the absolute index of the first delta of the
// data it still holds, always the start of a block. Reading forward drops the
// blocks left behind by summing their width bytes, without decoding them;
// asking for an index below the anchor restarts from the term's first block.
//
// Decoded deltas wait in a buffer that holds one block, or the last few deltas
// of a block followed by the next one or two: a document whose few positions
// cross a block border still finds them side by side. Reading on in order
// decodes two blocks at a time, which halves the steps to the next block.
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
  // The most deltas run() hands out at once.
  static constexpr std::uint32_t MAX_RUN = 4;

  // Over a term's positions bytes. A missing or cut block count is the I/O
  // error "Reach end of buffer while reading VInt"; width bytes or blocks that
  // do not fit the bytes are DataCorruption.
  static Result<PositionReader> open(common::OwnedBytes positions_bytes);

  // Copies the deltas [offset, offset + output.size()) of the stream into
  // output. Deltas beyond the end of the stream are DataCorruption.
  Result<void> read_positions(std::uint64_t offset, std::span<std::uint32_t> output);
  // The decoded deltas from offset to the end of the buffer (one at least),
  // decoding offset's block unless the buffer holds it; valid until the
  // reader decodes again. An offset beyond the end of the stream is
  // DataCorruption.
  Result<std::span<const std::uint32_t>> decoded_from(std::uint64_t offset);

  // The buffer holds the deltas [buffer_start(), buffer_start() +
  // buffer_len()); the delta at offset sits at slot(offset - buffer_start()).
  std::uint64_t buffer_start() const { return buffer_start_; }
  std::size_t buffer_len() const { return buffer_len_; }
  // MAX_RUN values may be read from any slot up to buffer_len() (those past
  // the buffered deltas are stale but readable), and from the MAX_RUN - 1
  // slots below 0, which wrap round to guard slots in front of the buffer.
  const std::uint32_t* slot(std::uint64_t s) const { return buffer_.data() + (GUARD + s); }
  // The deltas [offset, offset + n), n <= MAX_RUN, when they all lie in the
  // buffer, nullptr otherwise, with one test: an offset up to MAX_RUN - 1
  // below the buffer wraps round to a sum within it and reads guard slots
  // (such a run only comes of damaged frequencies, and gives stale deltas);
  // any lower offset fails the test.
  const std::uint32_t* decoded_run(std::uint64_t offset, std::uint32_t n) const {
    const std::uint64_t s = offset - buffer_start_;
    return s + n <= buffer_len_ ? slot(s) : nullptr;
  }

  // The deltas [offset, offset + n), n <= MAX_RUN, side by side in the buffer
  // (MAX_RUN readable values, as for slot()), decoding what they need.
  // Deltas beyond the end of the stream are DataCorruption.
  Result<const std::uint32_t*> run(std::uint64_t offset, std::uint32_t n) {
    if (const std::uint32_t* deltas = decoded_run(offset, n)) [[likely]] return deltas;
    return load_run(offset, n);
  }

  // No stream holds more deltas than this: its full blocks and one tail.
  std::uint64_t max_len() const { return (initial_widths_.size() + 1) * bitpacker::POSTINGS_BLOCK_LEN; }
  // Absolute index of the first delta the reader still holds.
  std::uint64_t anchor() const { return anchor_; }

 private:
  static constexpr std::uint64_t NONE_LOADED = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Deltas kept in front of a block: those of a run that crosses its border.
  static constexpr std::size_t KEPT = MAX_RUN - 1;
  // Readable slots in front of the buffer, for decoded_run.
  static constexpr std::size_t GUARD = MAX_RUN;

  std::uint32_t* slots() { return buffer_.data() + GUARD; }
  const std::uint32_t* slots() const { return buffer_.data() + GUARD; }

  PositionReader() = default;

  Result<const std::uint32_t*> load_run(std::uint64_t offset, std::uint32_t n);
  // The buffer moved on to the next blocks with the run's start kept in
  // front, for a run that does not fit the buffer and starts in its last
  // KEPT deltas or right after them; nullptr when the run and the buffer are
  // not so placed.
  const std::uint32_t* step_run(std::uint64_t offset);
  // Makes the buffer hold offset, decoding its block unless it is there.
  Result<void> load_at(std::uint64_t offset);
  // Decodes the block at the anchor (or the VInt tail, once every block is
  // dropped) into the buffer from slot `at`; returns the deltas decoded
  // (fewer than a block only for the tail).
  std::size_t decode_anchor_block(std::size_t at);
  // The VInt tail's deltas into the buffer from slot `at`; returns how many.
  [[gnu::noinline]] std::size_t decode_tail(std::size_t at);
  // Drops the first n blocks of the current data; the anchor moves with them.
  void drop_blocks(std::uint64_t n);

  std::span<const std::uint8_t> initial_widths_;
  std::span<const std::uint8_t> initial_data_;
  std::span<const std::uint8_t> widths_;
  std::span<const std::uint8_t> data_;
  common::OwnedBytes owner_;
  std::uint64_t anchor_ = 0;
  // The buffer holds the deltas [buffer_start_, buffer_start_ + buffer_len_).
  std::uint64_t buffer_start_ = NONE_LOADED;
  std::size_t buffer_len_ = 0;
  // Whether the buffer ends with a full block, which the next block follows
  // (the VInt tail is the last).
  bool buffer_ends_full_block_ = false;
  // Blocks a step to the next block decodes, when the stream holds them.
  static constexpr std::size_t STEP_BLOCKS = 2;
  // Guard slots, then room for the kept deltas, the blocks of a step, and
  // MAX_RUN readable slots after them. Blocks are decoded from slots() on.
  alignas(16) std::array<std::uint32_t, GUARD + KEPT + STEP_BLOCKS * bitpacker::POSTINGS_BLOCK_LEN + MAX_RUN> buffer_{};
  bitpacker::BlockBitPacker packer_;
};

}  // namespace tessera::postings
