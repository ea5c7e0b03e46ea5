// A term's postings in one segment as a document cursor: documents, their
// term frequencies and, when opened for them, their positions.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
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
    std::size_t next = cur_ + 1;
    DocId d = block_.doc(next);
    // One test on the loaded value covers the end of the block (BLOCK_END in
    // slot 128) and the end of the documents (TERMINATED).
    if (d >= TERMINATED) [[unlikely]] {
      next = slot_after_end(next);
      d = block_.doc(next);
    }
    cur_ = next;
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
  // The current document's positions, each plus offset, in increasing order,
  // in a buffer of the cursor's own that holds them until the cursor moves or
  // reads positions again (empty when the cursor was not opened with
  // positions).
  Result<std::span<const std::uint32_t>> positions_view(std::uint32_t offset) {
    return positions_view_up_to(offset, std::numeric_limits<std::uint32_t>::max());
  }
  // The same view for a caller that needs no position above limit: it may
  // end early, after the first position above limit (so it holds every
  // position up to limit), and then reads no further deltas.
  Result<std::span<const std::uint32_t>> positions_view_up_to(std::uint32_t offset, std::uint32_t limit) {
    const std::uint32_t n = term_freq();
    if (!sum_decoded_run(n, offset)) [[unlikely]] return positions_view_slow(offset, limit);
    return std::span<const std::uint32_t>(short_positions_.data(), n);
  }
  // The same view, when the positions the cursor has decoded hold them (most
  // documents, read in order); nullopt when only positions_view can read
  // them. Hot loops try this first: it keeps them clear of the Result, which
  // lives in memory.
  std::optional<std::span<const std::uint32_t>> decoded_positions(std::uint32_t offset) {
    const std::uint32_t n = term_freq();
    if (!sum_decoded_run(n, offset)) [[unlikely]] return std::nullopt;
    return std::span<const std::uint32_t>(short_positions_.data(), n);
  }
  // How many of the current document's positions, each plus offset, `values`
  // (one or more increasing values) holds. Reads the deltas where they lie
  // decoded, and none past the first position above the last of values.
  Result<std::uint32_t> count_positions_among(std::span<const std::uint32_t> values, std::uint32_t offset);
  // The same positions copied into output.
  Result<void> positions_with_offset(std::uint32_t offset, std::vector<std::uint32_t>& output) {
    const std::uint32_t n = term_freq();
    if (sum_decoded_run(n, offset)) [[likely]] {
      // A fixed number of values, cut to the document's after: no branch or
      // call depends on how many it holds (growing from the size the last
      // document left would clear a varying number of slots).
      output.clear();
      output.insert(output.end(), short_positions_.begin(), short_positions_.end());
      output.resize(n);
      return {};
    }
    const auto view = TESSERA_TRY(positions_view_slow(offset, std::numeric_limits<std::uint32_t>::max()));
    output.assign(view.begin(), view.end());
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
    if (position_reader_ && freq_prefix_block_ != block_.loaded_block() && wide_block_ != block_.loaded_block()) {
      start_freq_prefix();
    }
    block_.shallow_seek(target);
  }
  scoring::Score block_max_score(const fieldnorm::FieldNormReader& fieldnorm_reader,
                               const scoring::Bm25Weight& bm25_weight) {
    return block_.block_max_score(fieldnorm_reader, bm25_weight);
  }
  FreqDecoding freq_decoding() const { return block_.freq_decoding(); }
  const BlockSegmentPostings& block_postings() const { return block_; }

 private:
  // The slot advance() moves to from `next`, which holds BLOCK_END or
  // TERMINATED: the first of the next block, or `next` itself at the end.
  std::size_t slot_after_end(std::size_t next);
  DocId seek_slow(DocId target);
  Result<std::span<const std::uint32_t>> positions_view_slow(std::uint32_t offset, std::uint32_t limit);
  // Where the current document's positions start in the term's stream.
  std::uint64_t positions_start();
  // Writes the current document's n positions (plus offset) to
  // short_positions_ when they lie among the decoded deltas; false otherwise.
  bool sum_decoded_run(std::uint32_t n, std::uint32_t offset) {
    // Most documents hold the term a few times, in the positions the
    // document before left decoded: then one test places the run. Slots
    // without a document (TERMINATED) hold frequencies above MAX_RUN, and
    // run_base_ places no run while the frequency sums are not the loaded
    // block's: the slow path deals with all else.
    const std::uint64_t slot = run_base_ + freq_prefix_[cur_];
    if (n > PositionReader::MAX_RUN || slot + n > run_limit_) [[unlikely]] return false;
    // A fixed number of deltas is summed (those past n are cut off again), so
    // that no branch depends on n.
    running_sums(position_reader_->slot(slot), offset, short_positions_.data());
    return true;
  }
  // Four positions in the compiler's own vectors, whose shuffles take their
  // lanes as constants in every build (the byte-shift intrinsics want an
  // immediate that unoptimised builds do not fold).
  using Lanes = std::uint32_t __attribute__((vector_size(16)));
  // The running sums of the four lanes: d0, d0+d1, d0+d1+d2, d0+...+d3.
  static Lanes lane_sums(Lanes v) {
    const Lanes zero{};
    v += __builtin_shufflevector(zero, v, 0, 4, 5, 6);  // d0, d0+d1, d1+d2, d2+d3
    v += __builtin_shufflevector(zero, v, 0, 1, 4, 5);  // + 0, 0, d0, d0+d1
    return v;
  }
  // out[i] = offset + deltas[0] + ... + deltas[i], for MAX_RUN values.
  static void running_sums(const std::uint32_t* deltas, std::uint32_t offset, std::uint32_t* out) {
    static_assert(PositionReader::MAX_RUN == 4);
    Lanes v;
    std::memcpy(&v, deltas, sizeof v);
    v = lane_sums(v) + offset;
    std::memcpy(out, &v, sizeof v);
  }
  // out[i] = running + deltas[0] + ... + deltas[i] for the n deltas, four at a
  // time, stopping after the first group of four whose last sum is above
  // limit; returns the sums written and leaves the last in running.
  static std::size_t running_sums_up_to(const std::uint32_t* deltas, std::size_t n, std::uint32_t limit,
                                        std::uint32_t& running, std::uint32_t* out);
  // Adds to count the sums running + deltas[0] + ... + deltas[i] that values
  // (one to four) holds, for the n deltas, and leaves the last sum taken in
  // running; false once a sum reached the last value (stopping soon after).
  // Reads up to three values past the deltas, which must be readable, as
  // they are behind the deltas of the position reader's buffer.
  [[gnu::noinline]] static bool count_sums_among(const std::uint32_t* deltas, std::size_t n,
                                                 std::span<const std::uint32_t> values, std::uint32_t& running,
                                                 std::uint32_t& count);
  // Where the current document's n positions start in the position reader's
  // buffer when they all lie there, for a run of any length, with the test
  // sum_decoded_run makes (kept exact for runs longer than the guard slots:
  // a start below the buffer wraps round to a slot past its end); nullptr
  // otherwise.
  const std::uint32_t* decoded_long_run(std::uint32_t n) const {
    const std::uint64_t slot = run_base_ + freq_prefix_[cur_];
    if (slot >= run_limit_ || n > run_limit_ - slot) return nullptr;
    return position_reader_->slot(slot);
  }
  // The same for values of five or more: the sums are merged with values from
  // `next` on, four of each compared at once, and next is left on the first
  // value above the last sum taken.
  [[gnu::noinline]] static bool count_sums_in(const std::uint32_t* deltas, std::size_t n,
                                              std::span<const std::uint32_t> values, std::size_t& next,
                                              std::uint32_t& running, std::uint32_t& count);
  // Sums the frequencies of the loaded block once, for positions_start.
  void start_freq_prefix();
  // Sets run_base_ and run_limit_ from the frequency sums and the position
  // reader's buffer; clear_run_base() for a cursor that moved to another
  // block.
  void set_run_base();
  // Calls set_run_base() when it goes out of scope, whichever way a read of
  // positions ends.
  struct SetRunBaseAfter {
    SegmentPostings& postings;
    ~SetRunBaseAfter() { postings.set_run_base(); }
  };
  // An error when the n positions at index in the term's stream would run past
  // its end (a frequency from damaged bytes).
  Result<void> check_positions_fit(std::uint64_t index, std::uint32_t n) const;
  void clear_run_base() {
    run_base_ = NO_RUN_BASE;
    run_limit_ = 0;
  }
  Result<std::span<const std::uint32_t>> short_positions(std::uint64_t index, std::uint32_t n, std::uint32_t offset);
  // The positions of a document holding the term more than MAX_RUN times,
  // summed straight from the reader's buffer, up to limit as positions_view_up_to.
  Result<std::span<const std::uint32_t>> long_positions(std::uint64_t index, std::uint32_t n, std::uint32_t offset,
                                                        std::uint32_t limit);

  // The current slot of block_, before it (see BlockSegmentPostings::docs_).
  std::size_t cur_ = 0;
  BlockSegmentPostings block_;
  std::optional<PositionReader> position_reader_;
  // For the block decoded at freq_prefix_block_: the positions before it, and
  // for each slot those of the block's earlier documents. Set before a
  // shallow seek moves the skip reader off the loaded block. A block whose
  // documents hold 2^32 positions or more (only damaged bytes claim so) keeps
  // only the base, and positions_start sums its frequencies at each call.
  std::uint64_t freq_prefix_block_ = BlockSegmentPostings::NO_BLOCK_LOADED;
  std::uint64_t freq_prefix_base_ = 0;
  std::uint64_t wide_block_ = BlockSegmentPostings::NO_BLOCK_LOADED;
  alignas(16) std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> freq_prefix_{};
  // What positions_view's one test needs of the two above: where the loaded
  // block's positions start as a slot of the position reader's buffer
  // (freq_prefix_base_ - buffer_start(), wrapping round), and the buffer's
  // length. Whenever the sums or the reader's buffer may have changed, both
  // are set again; while the sums are not the loaded block's, or there is
  // no reader, run_base_ is NO_RUN_BASE, which no slot sum brings within a
  // buffer (sums stay below 2^32, n at most MAX_RUN).
  static constexpr std::uint64_t NO_RUN_BASE = std::uint64_t{1} << 63;
  std::uint64_t run_base_ = NO_RUN_BASE;
  std::uint64_t run_limit_ = 0;
  // The buffers positions_view hands out.
  std::array<std::uint32_t, PositionReader::MAX_RUN> short_positions_{};
  std::vector<std::uint32_t> long_positions_;
};

}  // namespace tessera::postings
