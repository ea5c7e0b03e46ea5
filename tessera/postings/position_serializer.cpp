#include "tessera/postings/position_serializer.h"

#include <algorithm>

#include "tessera/common/vint.h"

namespace tessera::postings {

namespace {
// One term's packed blocks; most terms have a few positions, and a serializer is
// made for every field of every segment, so it starts small and grows.
constexpr std::size_t INITIAL_DATA_CAPACITY = 16 * 1024;
// Closed terms' streams are handed to the output in chunks of about this
// size rather than one or two small writes per term.
constexpr std::size_t POSITIONS_PENDING_LIMIT = 64 * 1024;
}

PositionSerializer::PositionSerializer(common::Write& output) : output_(&output) {
  data_.reserve(INITIAL_DATA_CAPACITY);
}

void PositionSerializer::flush_block() {
  const auto packed = encoder_.compress_block_unsorted(block_);
  bit_widths_.push_back(packed.num_bits);
  data_.insert(data_.end(), packed.bytes.begin(), packed.bytes.end());
  block_len_ = 0;
}

void PositionSerializer::write_position_delta(std::span<const std::uint32_t> deltas) {
  // A term that occurs once in the document (most words of a file name) has
  // one delta, stored as it is: a copy of a range is a call of memmove. The
  // block is never full here, as it is flushed once it fills.
  if (deltas.size() == 1) {
    block_[block_len_++] = deltas[0];
    if (block_len_ == block_.size()) flush_block();
    return;
  }
  while (!deltas.empty()) {
    const std::size_t take = std::min(deltas.size(), block_.size() - block_len_);
    std::copy_n(deltas.begin(), take, block_.begin() + static_cast<std::ptrdiff_t>(block_len_));
    block_len_ += take;
    deltas = deltas.subspan(take);
    if (block_len_ == block_.size()) flush_block();
  }
}

IoResult<void> PositionSerializer::close_term() {
  const std::size_t before = pending_.size();
  common::vint_append(bit_widths_.size(), pending_);
  pending_.insert(pending_.end(), bit_widths_.begin(), bit_widths_.end());
  pending_.insert(pending_.end(), data_.begin(), data_.end());
  if (block_len_ > 0) {
    std::array<std::uint8_t, bitpacker::POSTINGS_BLOCK_LEN * common::VINT_U32_MAX_LEN> scratch;
    const auto tail = common::vint_compress_unsorted(std::span(block_.data(), block_len_), scratch);
    pending_.insert(pending_.end(), tail.begin(), tail.end());
    block_len_ = 0;
  }
  written_ += pending_.size() - before;
  bit_widths_.clear();
  data_.clear();
  if (pending_.size() >= POSITIONS_PENDING_LIMIT) return write_pending();
  return {};
}

IoResult<void> PositionSerializer::flush() {
  TESSERA_TRY_VOID(write_pending());
  return output_->flush();
}

IoResult<void> PositionSerializer::write_pending() {
  if (pending_.empty()) return {};
  TESSERA_TRY_VOID(output_->write_all(pending_));
  pending_.clear();
  return {};
}

}  // namespace tessera::postings
