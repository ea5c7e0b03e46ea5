// A term's postings in one segment as a document cursor: documents, their
// term frequencies and, when opened for them, their positions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessera/common/alive_bitset.h"
#include "tessera/core/error.h"
#include "tessera/fieldnorm/reader.h"
#include "tessera/postings/block_segment_postings.h"
#include "tessera/postings/doc_set.h"
#include "tessera/postings/position_reader.h"
#include "tessera/scoring/bm25.h"

namespace tessera::postings {

class SegmentPostings final : public DocSet {
 public:
  SegmentPostings(BlockSegmentPostings block_postings, std::optional<PositionReader> position_reader)
      : block_(std::move(block_postings)), position_reader_(std::move(position_reader)) {}
  // A cursor standing on TERMINATED.
  static SegmentPostings empty() { return SegmentPostings(BlockSegmentPostings::empty(), std::nullopt); }

  SegmentPostings(const SegmentPostings&) = default;
  SegmentPostings& operator=(const SegmentPostings&) = default;
  SegmentPostings(SegmentPostings&&) noexcept = default;
  SegmentPostings& operator=(SegmentPostings&&) noexcept = default;

  DocId advance() override {
    const DocId d = block_.doc(++cur_);
    // One test on the loaded value covers the end of the block (BLOCK_END in
    // slot 128) and the end of the documents (TERMINATED).
    if (d >= TERMINATED) [[unlikely]] return advance_slow(d);
    return d;
  }
  DocId seek(DocId target) override {
    // Intersections mostly seek the next document or one a little ahead.
    // When the next slot is the first at or past target the seek is one
    // step; slot 128 (BLOCK_END) sends it the long way, and a target above
    // TERMINATED can only meet BLOCK_END here.
    const DocId next = block_.doc(cur_ + 1);
    if (next >= target && next != BLOCK_END && doc() < target) [[likely]] {
      ++cur_;
      return next;
    }
    return seek_slow(target);
  }
  std::size_t fill_buffer(std::span<DocId> buffer) override;
  DocId doc() const override { return block_.doc(cur_); }
  // The term's document frequency, deleted documents included.
  std::uint32_t size_hint() const override { return block_.doc_freq(); }
  std::uint32_t count_alive(const common::AliveBitSet& alive_bitset) override;
  std::uint32_t count_all() override;

  // The current document's term frequency; 1 when frequencies are not read.
  // Without ReadFreq the frequency slots keep the 1s they start with, so this
  // needs no test of the decoding mode.
  std::uint32_t term_freq() const { return block_.freq(cur_); }
  // The current document's positions, each plus offset, into output (emptied
  // when the cursor was not opened with positions). Most documents' deltas
  // lie in the positions block decoded for the document before, and are
  // summed straight from it.
  Result<void> positions_with_offset(std::uint32_t offset, std::vector<std::uint32_t>& output) {
    if (!position_reader_ || doc() == TERMINATED) [[unlikely]] {
      output.clear();
      return {};
    }
    const std::uint32_t n = term_freq();
    const std::uint64_t index = positions_start();
    std::uint32_t running = offset;
    if (n <= SHORT_POSITIONS) [[likely]] {
      if (const std::uint32_t* deltas = position_reader_->decoded(index, SHORT_POSITIONS)) [[likely]] {
        // Most documents hold the term a few times: sum a fixed number of
        // deltas (those past n belong to later documents and are cut off
        // again), so that no branch depends on n. Resizing from empty to a
        // fixed size and shrinking take no data-dependent branch either.
        std::array<std::uint32_t, SHORT_POSITIONS> sums;
        for (std::size_t i = 0; i < SHORT_POSITIONS; ++i) {
          running += deltas[i];
          sums[i] = running;
        }
        output.clear();
        output.resize(SHORT_POSITIONS);
        std::copy(sums.begin(), sums.end(), output.begin());
        output.resize(n);
        return {};
      }
    }
    if (const std::uint32_t* deltas = position_reader_->decoded(index, n)) [[likely]] {
      // Appended one by one: resizing first would zero the new slots through
      // a call and branch on whether the vector grows or shrinks.
      output.clear();
      for (std::uint32_t i = 0; i < n; ++i) {
        running += deltas[i];
        output.push_back(running);
      }
      return {};
    }
    TESSERA_TRY_VOID(read_positions(index, n, output));
    for (std::uint32_t& position : output) {
      running += position;
      position = running;
    }
    return {};
  }
  Result<void> positions(std::vector<std::uint32_t>& output) { return positions_with_offset(0, output); }
  bool has_positions() const { return position_reader_.has_value(); }

  // count_alive of a copy: the cursor itself does not move.
  std::uint32_t alive_doc_freq(const common::AliveBitSet& alive_bitset) const;

  // Block operations of block-max scoring.
  DocId last_doc_in_block() const { return block_.last_doc_in_block(); }
  // Moves the skip reader to the block that may hold target, decoding nothing;
  // the current document does not change. The next move must be a seek:
  // advance() and fill_buffer() would go on from the skip reader's block.
  void shallow_seek(DocId target) {
    // Only the skip reader knows the loaded block's position offset: read it
    // before the skip reader leaves the block.
    if (position_reader_ && freq_sum_block_ != block_.loaded_block()) start_freq_sum();
    block_.shallow_seek(target);
  }
  scoring::Score block_max_score(const fieldnorm::FieldNormReader& fieldnorm_reader,
                               const scoring::Bm25Weight& bm25_weight) {
    return block_.block_max_score(fieldnorm_reader, bm25_weight);
  }
  FreqDecoding freq_decoding() const { return block_.freq_decoding(); }
  const BlockSegmentPostings& block_postings() const { return block_; }

 private:
  // Slots a seek tries one by one before searching the block.
  static constexpr std::size_t SEEK_STEPS = 4;
  // Positions per document that positions_with_offset sums without a loop
  // whose length depends on the document.
  static constexpr std::uint32_t SHORT_POSITIONS = 4;

  DocId advance_slow(DocId d);
  DocId seek_slow(DocId target);
  // Where the current document's positions start in the term's stream.
  std::uint64_t positions_start() {
    // The positions of the earlier blocks, read once per block, and those of
    // the block's earlier documents, summed on from where the last call in
    // the same block stopped.
    if (freq_sum_block_ != block_.loaded_block() || freq_sum_slot_ > cur_) [[unlikely]] start_freq_sum();
    for (; freq_sum_slot_ < cur_; ++freq_sum_slot_) freq_sum_ += block_.freq(freq_sum_slot_);
    return freq_sum_;
  }
  void start_freq_sum() {
    freq_sum_block_ = block_.loaded_block();
    freq_sum_slot_ = 0;
    freq_sum_ = block_.position_offset();
  }
  // Reads the n deltas at index into output, which holds n values after
  // success; a count beyond the stream is refused before output is sized.
  Result<void> read_positions(std::uint64_t index, std::uint32_t n, std::vector<std::uint32_t>& output);

  BlockSegmentPostings block_;
  std::size_t cur_ = 0;
  std::optional<PositionReader> position_reader_;
  // The positions before the block decoded at freq_sum_block_ plus the
  // frequencies of its slots [0, freq_sum_slot_): where the current
  // document's positions start. Set before a shallow seek moves the skip
  // reader off the loaded block.
  std::uint64_t freq_sum_block_ = BlockSegmentPostings::NO_BLOCK_LOADED;
  std::size_t freq_sum_slot_ = 0;
  std::uint64_t freq_sum_ = 0;
};

}  // namespace tessera::postings
