#include "tessera/postings/position_reader.h"

#include <algorithm>

#include "tessera/common/vint.h"

namespace tessera::postings {

namespace {

constexpr std::uint64_t BLOCK_LEN = bitpacker::POSTINGS_BLOCK_LEN;

std::uint64_t data_len_of(std::span<const std::uint8_t> widths) {
  std::uint64_t total = 0;
  for (const std::uint8_t w : widths) total += bitpacker::packed_block_len(w);
  return total;
}

}  // namespace

Result<PositionReader> PositionReader::open(common::OwnedBytes positions_bytes) {
  std::span<const std::uint8_t> cursor = positions_bytes.as_span();
  const std::uint64_t num_blocks = TESSERA_TRY(common::vint_read(cursor));
  if (num_blocks > cursor.size()) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("positions announce {} blocks in {} bytes", num_blocks, cursor.size())));
  }
  const auto widths = cursor.first(static_cast<std::size_t>(num_blocks));
  const auto data = cursor.subspan(static_cast<std::size_t>(num_blocks));
  if (std::any_of(widths.begin(), widths.end(), [](std::uint8_t w) { return w > 32; })) {
    return std::unexpected(TesseraError::data_corruption("positions block with a bit width above 32"));
  }
  if (data_len_of(widths) > data.size()) {
    return std::unexpected(TesseraError::data_corruption("positions blocks longer than the positions data"));
  }
  PositionReader reader;
  reader.owner_ = std::move(positions_bytes);
  reader.initial_widths_ = reader.widths_ = widths;
  reader.initial_data_ = reader.data_ = data;
  return reader;
}

void PositionReader::drop_blocks(std::uint64_t n) {
  n = std::min<std::uint64_t>(n, widths_.size());
  const auto dropped = widths_.first(static_cast<std::size_t>(n));
  data_ = data_.subspan(static_cast<std::size_t>(data_len_of(dropped)));
  widths_ = widths_.subspan(static_cast<std::size_t>(n));
  anchor_ += BLOCK_LEN * n;
}

void PositionReader::load_block(std::uint64_t k) {
  loaded_start_ = anchor_ + BLOCK_LEN * k;
  if (k < widths_.size()) {
    const auto before = widths_.first(static_cast<std::size_t>(k));
    const auto packed = data_.subspan(static_cast<std::size_t>(data_len_of(before)));
    packer_.block_decompress(packed, buffer_, widths_[static_cast<std::size_t>(k)]);
    buffer_len_ = BLOCK_LEN;
    return;
  }
  // The VInt tail: every value left, at most a block's worth. A cut VInt ends
  // it; reads past the values decoded are refused by read_positions.
  buffer_len_ = 0;
  if (k > widths_.size()) return;
  std::span<const std::uint8_t> tail = data_.subspan(static_cast<std::size_t>(data_len_of(widths_)));
  while (!tail.empty() && buffer_len_ < BLOCK_LEN) {
    auto v = common::vint_read_u32(tail);
    if (!v) break;
    buffer_[buffer_len_++] = *v;
  }
}

Result<void> PositionReader::read_positions(std::uint64_t offset, std::span<std::uint32_t> output) {
  if (offset < anchor_) {
    widths_ = initial_widths_;
    data_ = initial_data_;
    anchor_ = 0;
    loaded_start_ = NONE_LOADED;
  }
  if (loaded_start_ != NONE_LOADED && offset >= loaded_start_ && offset - loaded_start_ < BLOCK_LEN) {
    // Already decoded: only forget the blocks before it.
    drop_blocks((loaded_start_ - anchor_) / BLOCK_LEN);
  } else {
    drop_blocks((offset - anchor_) / BLOCK_LEN);
    if (offset - anchor_ >= BLOCK_LEN) {
      // Past the tail: nothing there to read.
      return std::unexpected(TesseraError::data_corruption(
          fmt::format("positions read at {} beyond the end of the term's positions", offset)));
    }
    load_block(0);
  }
  std::size_t slot = static_cast<std::size_t>(offset - loaded_start_);
  std::size_t copied = 0;
  while (copied < output.size()) {
    if (slot >= buffer_len_) {
      if (buffer_len_ < BLOCK_LEN) {
        return std::unexpected(TesseraError::data_corruption(
            fmt::format("positions read at {} beyond the end of the term's positions", offset + copied)));
      }
      load_block((loaded_start_ - anchor_) / BLOCK_LEN + 1);
      slot = 0;
      continue;
    }
    const std::size_t take = std::min(output.size() - copied, buffer_len_ - slot);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(slot), take,
                output.begin() + static_cast<std::ptrdiff_t>(copied));
    copied += take;
    slot += take;
  }
  return {};
}

}  // namespace tessera::postings
