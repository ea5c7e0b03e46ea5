#include "tessera/postings/position_reader.h"

#include <algorithm>
#include <cstring>

#include "tessera/common/vint.h"

namespace tessera::postings {

namespace {

constexpr std::uint64_t BLOCK_LEN = bitpacker::POSTINGS_BLOCK_LEN;

std::uint64_t data_len_of(std::span<const std::uint8_t> widths) {
  std::uint64_t total = 0;
  for (const std::uint8_t w : widths) total += bitpacker::packed_block_len(w);
  return total;
}

// Out of line: building the message would otherwise give every reading
// function the frame of fmt::format.
[[gnu::noinline, gnu::cold]] TesseraError beyond_the_end(std::uint64_t offset) {
  return TesseraError::data_corruption(
      fmt::format("positions read at {} beyond the end of the term's positions", offset));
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

std::size_t PositionReader::decode_anchor_block(std::size_t at) {
  buffer_ends_full_block_ = !widths_.empty();
  if (!widths_.empty()) [[likely]] {
    packer_.block_decompress(data_, bitpacker::BlockOutput(slots() + at, BLOCK_LEN), widths_[0]);
    return BLOCK_LEN;
  }
  return decode_tail(at);
}

std::size_t PositionReader::decode_tail(std::size_t at) {
  // Every value left, at most a block's worth. A cut VInt ends it; reads past
  // the values decoded are refused by the callers.
  std::span<const std::uint8_t> tail = data_;
  std::size_t len = 0;
  while (!tail.empty() && len < BLOCK_LEN) {
    auto v = common::vint_read_u32(tail);
    if (!v) break;
    slots()[at + len++] = *v;
  }
  return len;
}

Result<void> PositionReader::load_at(std::uint64_t offset) {
  // Kept deltas lie before the anchor: look in the buffer first.
  if (offset - buffer_start_ < buffer_len_) return {};
  if (offset < anchor_) {
    widths_ = initial_widths_;
    data_ = initial_data_;
    anchor_ = 0;
    buffer_start_ = NONE_LOADED;
    buffer_len_ = 0;
  }
  drop_blocks((offset - anchor_) / BLOCK_LEN);
  if (offset - anchor_ >= BLOCK_LEN) return std::unexpected(beyond_the_end(offset));  // past the tail
  buffer_start_ = anchor_;
  buffer_len_ = decode_anchor_block(0);
  if (offset - buffer_start_ >= buffer_len_) return std::unexpected(beyond_the_end(offset));
  return {};
}

const std::uint32_t* PositionReader::step_run(std::uint64_t offset) {
  // The run starts in the buffer's last deltas or right after them, and the
  // buffer ends with the anchor's block (a refused read may have dropped
  // blocks since): keep the run's start in front and decode what follows
  // behind it, two full blocks where the stream holds them, else the one
  // block or the VInt tail left. Anything else takes the general path.
  const std::uint64_t end = buffer_start_ + buffer_len_;
  if (offset < buffer_start_ || end - offset > KEPT || !buffer_ends_full_block_ || end - anchor_ != BLOCK_LEN) {
    return nullptr;
  }
  const std::size_t kept = static_cast<std::size_t>(end - offset);
  // A fixed number of deltas is moved (those past kept are overwritten by
  // the block): slot + KEPT stays within the block's slots and the MAX_RUN
  // after them, and the slot lies past KEPT, since the buffer ends with a
  // whole block, so the two do not overlap.
  std::memcpy(slots(), slots() + (offset - buffer_start_), KEPT * sizeof(std::uint32_t));
  const std::size_t steps = std::clamp<std::size_t>(widths_.size() - 1, 1, STEP_BLOCKS);
  std::size_t len = kept;
  for (std::size_t b = 0; b < steps; ++b) {
    drop_blocks(1);
    len += decode_anchor_block(len);
  }
  buffer_start_ = offset;
  buffer_len_ = len;
  return slots();
}

Result<const std::uint32_t*> PositionReader::load_run(std::uint64_t offset, std::uint32_t n) {
  const std::uint32_t* deltas = step_run(offset);
  if (deltas == nullptr) [[unlikely]] {
    TESSERA_TRY_VOID(load_at(offset));
    const std::size_t slot = static_cast<std::size_t>(offset - buffer_start_);
    if (n <= buffer_len_ - slot) return slots() + slot;
    // The run crosses out of the block just decoded (fewer than n <= MAX_RUN
    // deltas lie in it), which step_run takes unless that was the tail.
    deltas = step_run(offset);
    if (deltas == nullptr) return std::unexpected(beyond_the_end(buffer_start_ + buffer_len_));
  }
  // A step into the tail may leave fewer deltas than the run asks.
  if (n > buffer_len_) return std::unexpected(beyond_the_end(offset + buffer_len_));
  return deltas;
}

Result<std::span<const std::uint32_t>> PositionReader::decoded_from(std::uint64_t offset) {
  TESSERA_TRY_VOID(load_at(offset));
  const std::size_t slot = static_cast<std::size_t>(offset - buffer_start_);
  return std::span<const std::uint32_t>(slots() + slot, buffer_len_ - slot);
}

Result<void> PositionReader::read_positions(std::uint64_t offset, std::span<std::uint32_t> output) {
  std::size_t copied = 0;
  while (copied < output.size()) {
    const auto deltas = TESSERA_TRY(decoded_from(offset + copied));
    const std::size_t take = std::min(output.size() - copied, deltas.size());
    std::copy_n(deltas.data(), take, output.begin() + static_cast<std::ptrdiff_t>(copied));
    copied += take;
  }
  return {};
}

}  // namespace tessera::postings
