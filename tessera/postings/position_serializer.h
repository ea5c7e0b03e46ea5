// Writes the positions of a field's terms into the field's ".pos" sub-file.
//
// Each term's positions are one stream of deltas, in document order; every
// document contributes exactly term-frequency deltas, the first one being its
// first position (deltas restart at each document). The stream of one term:
//
//   +-----------------+-------------------+----------------------+---------------+
//   | VInt n          | n width bytes     | n packed blocks      | VInt run of   |
//   | (full blocks of | (one per block)   | (128 deltas each,    | the remaining |
//   |  128 deltas)    |                   |  16 * width bytes)   | < 128 deltas  |
//   +-----------------+-------------------+----------------------+---------------+
//
// e.g. 300 deltas: 82 | w0 w1 | block0 block1 | 44 VInts. The sub-file has no
// header: a term's positions range counts from its first byte.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tessera/bitpacker/block_codec.h"
#include "tessera/common/write.h"
#include "tessera/core/error.h"

namespace tessera::postings {

class PositionSerializer {
 public:
  // Over the positions sub-file's writer, which must outlive the serializer.
  explicit PositionSerializer(common::Write& output);

  PositionSerializer(PositionSerializer&&) noexcept = default;
  PositionSerializer& operator=(PositionSerializer&&) noexcept = default;

  // Bytes of the closed terms' streams so far, whether or not they have
  // reached the output yet (flush writes them all).
  std::uint64_t written_bytes() const { return written_; }

  // Appends one document's position deltas to the current term.
  void write_position_delta(std::span<const std::uint32_t> deltas);
  // Writes the current term's stream and starts an empty one.
  IoResult<void> close_term();
  // Writes what the closed terms left pending and flushes the output.
  IoResult<void> flush();

 private:
  void flush_block();
  IoResult<void> write_pending();

  common::Write* output_;
  std::uint64_t written_ = 0;
  std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> block_{};
  std::size_t block_len_ = 0;
  std::vector<std::uint8_t> bit_widths_;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> pending_;  // closed terms' streams not yet written
  bitpacker::BlockEncoder encoder_;
};

}  // namespace tessera::postings
