#include "tessera/postings/position_serializer.h"

#include <algorithm>

#include "tessera/common/vint.h"

namespace tessera::postings {

namespace {
constexpr std::size_t INITIAL_DATA_CAPACITY = 128'000;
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
  while (!deltas.empty()) {
    const std::size_t take = std::min(deltas.size(), block_.size() - block_len_);
    std::copy_n(deltas.begin(), take, block_.begin() + static_cast<std::ptrdiff_t>(block_len_));
    block_len_ += take;
    deltas = deltas.subspan(take);
    if (block_len_ == block_.size()) flush_block();
  }
}

IoResult<void> PositionSerializer::close_term() {
  if (block_len_ > 0) {
    std::array<std::uint8_t, bitpacker::POSTINGS_BLOCK_LEN * common::VINT_U32_MAX_LEN> scratch;
    const auto tail = common::vint_compress_unsorted(std::span(block_.data(), block_len_), scratch);
    data_.insert(data_.end(), tail.begin(), tail.end());
    block_len_ = 0;
  }
  std::vector<std::uint8_t> head;
  common::vint_append(bit_widths_.size(), head);
  head.insert(head.end(), bit_widths_.begin(), bit_widths_.end());
  TESSERA_TRY_VOID(output_->write_all(head));
  TESSERA_TRY_VOID(output_->write_all(data_));
  written_ += head.size() + data_.size();
  bit_widths_.clear();
  data_.clear();
  return {};
}

}  // namespace tessera::postings
