#include "tessera/postings/segment_postings.h"

#include <algorithm>

namespace tessera::postings {

DocId SegmentPostings::advance_slow(DocId d) {
  if (cur_ < bitpacker::POSTINGS_BLOCK_LEN) return d;
  cur_ = 0;
  block_.advance();
  return block_.doc(0);
}

DocId SegmentPostings::seek_slow(DocId target) {
  target = std::min(target, TERMINATED);  // no document lies beyond the end
  if (doc() >= target) return doc();
  // Intersections and block-max scoring mostly seek a document or two ahead.
  // Within the decoded block the slots ascend, so the first one at or past
  // target found by stepping is the one the search below would find; slot 128
  // (BLOCK_END) and the slots past a short block (TERMINATED) stop the steps.
  for (std::size_t slot = cur_ + 1; slot <= cur_ + SEEK_STEPS; ++slot) {
    const DocId d = block_.doc(slot);
    if (d >= target) {
      if (d == BLOCK_END) break;
      cur_ = slot;
      return d;
    }
  }
  block_.seek_block(target);
  // The first slot >= target over all 128 slots, in seven steps without
  // branches on the data: the TERMINATED filler past a short block's end
  // bounds the search.
  const auto& d = block_.doc_slots();
  std::size_t start = d[63] < target ? 64 : 0;
  start += d[start + 31] < target ? 32 : 0;
  start += d[start + 15] < target ? 16 : 0;
  start += d[start + 7] < target ? 8 : 0;
  start += d[start + 3] < target ? 4 : 0;
  start += d[start + 1] < target ? 2 : 0;
  start += d[start] < target ? 1 : 0;
  cur_ = start;
  return d[start];
}

std::size_t SegmentPostings::fill_buffer(std::span<DocId> buffer) {
  // Copies the rest of each block at once; the cursor ends on the document
  // after the last one copied, as if advanced past each.
  std::size_t n = 0;
  while (n < buffer.size()) {
    const std::size_t len = block_.block_len();
    if (cur_ >= len) break;  // on TERMINATED
    const std::size_t take = std::min(len - cur_, buffer.size() - n);
    std::copy_n(block_.docs().data() + cur_, take, buffer.data() + n);
    n += take;
    cur_ += take;
    if (cur_ < bitpacker::POSTINGS_BLOCK_LEN) break;  // buffer full, or the tail copied
    cur_ = 0;
    block_.advance();
  }
  return n;
}

std::uint32_t SegmentPostings::count_alive(const common::AliveBitSet& alive_bitset) {
  std::uint32_t n = 0;
  while (block_.block_len() > 0) {
    const auto docs = block_.docs();
    for (std::size_t i = cur_; i < docs.size(); ++i) n += alive_bitset.is_alive(docs[i]) ? 1 : 0;
    cur_ = 0;
    block_.advance();
  }
  cur_ = 0;
  return n;
}

std::uint32_t SegmentPostings::count_all() {
  std::uint32_t n = 0;
  while (block_.block_len() > 0) {
    if (cur_ < block_.block_len()) n += static_cast<std::uint32_t>(block_.block_len() - cur_);
    cur_ = 0;
    block_.advance();
  }
  cur_ = 0;
  return n;
}

std::uint32_t SegmentPostings::alive_doc_freq(const common::AliveBitSet& alive_bitset) const {
  SegmentPostings copy = *this;
  return copy.count_alive(alive_bitset);
}

Result<void> SegmentPostings::read_positions(std::uint64_t index, std::uint32_t n,
                                             std::vector<std::uint32_t>& output) {
  // A frequency from damaged bytes must not size the output beyond the stream.
  if (index + n > position_reader_->max_len()) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("{} positions at {} beyond the end of the term's positions", n, index)));
  }
  output.resize(n);
  return position_reader_->read_positions(index, output);
}

}  // namespace tessera::postings
