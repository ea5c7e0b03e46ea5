// PhraseScorer: the documents of one segment in which the terms of a phrase
// stand at their offsets from each other, scored with BM25 over the phrase
// frequency (the number of occurrences of the phrase in the document).
//
// Each term's postings are shifted by (largest offset - the term's offset), so
// one occurrence of the phrase gives every term the same shifted position. The
// intersection of the postings finds the documents holding every term, driven
// by the rarest; only there are positions decoded, each term's in its own
// cursor, and the running list is copied only once narrowed, into a list
// allocated once:
//
//   running  <- positions of t0
//   for t1 .. t(n-2)  (.. t(n-1) with slop):  running <- step(running, ti)
//   frequency <- |running ∩ positions of t(n-1)|
//
// where t0, t1, ... are the terms in the intersection's member order (rarest
// first). The exact step keeps the positions present in both lists; the sloppy
// step keeps the positions q of ti that have a running position p with
// q - slop <= p <= q, each p serving one q. An empty running list ends the
// document at once; without scoring the last step stops at the first common
// position and the frequency stays 0 (as does the score).
//
// A top-k walk (advance_beating) reads no positions of a document whose score
// cannot pass the collector's threshold: the frequency is at most each term's
// frequency in the document, so score(fieldnorm, smallest term frequency),
// raised by BOUND_ULPS, bounds the score. The rarest term's frequency is
// tested before the other terms are sought, the smallest once they stand on
// the document.
//
// Positions come from the index files: a read failure ends the walk, as though
// the segment had no further match, and stays in error() for the weight to
// return. The scorer belongs to the one thread that drives it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/fieldnorm/reader.h"
#include "tessera/postings/segment_postings.h"
#include "tessera/query/intersection.h"
#include "tessera/query/scorer.h"
#include "tessera/scoring/bm25.h"

namespace tessera::query {

// A term's postings whose positions are all raised by a fixed shift.
class ShiftedPostings final : public DocSet {
 public:
  ShiftedPostings(postings::SegmentPostings postings, std::uint32_t shift)
      : postings_(std::move(postings)), shift_(shift) {}

  // The current document's term frequency: its number of positions.
  std::uint32_t term_freq() const { return postings_.term_freq(); }
  DocId advance() override { return postings_.advance(); }
  DocId seek(DocId target) override { return postings_.seek(target); }
  DocId doc() const override { return postings_.doc(); }
  std::uint32_t size_hint() const override { return postings_.size_hint(); }

  // The current document's positions plus the shift, in increasing order,
  // valid until the postings move or read positions again.
  Result<std::span<const std::uint32_t>> positions() { return postings_.positions_view(shift_); }
  // The same, possibly cut after the first position above limit.
  Result<std::span<const std::uint32_t>> positions_up_to(std::uint32_t limit) {
    return postings_.positions_view_up_to(shift_, limit);
  }
  // How many of the positions (one or more increasing values) holds, read
  // no further than the last of them.
  Result<std::uint32_t> count_positions_among(std::span<const std::uint32_t> values) {
    return postings_.count_positions_among(values, shift_);
  }
  // The same positions when the postings hold them decoded (most documents,
  // read in order); nullopt when only positions() reads them.
  std::optional<std::span<const std::uint32_t>> decoded_positions() { return postings_.decoded_positions(shift_); }

 private:
  postings::SegmentPostings postings_;
  std::uint32_t shift_;
};

class PhraseScorer final : public Scorer {
 public:
  // `terms`: (offset, postings with positions) in phrase order, at least two.
  // The scorer stands on its first matching document (or END_OF_DOCS).
  PhraseScorer(std::vector<std::pair<std::size_t, postings::SegmentPostings>> terms,
               scoring::Bm25Weight boosted_weight, fieldnorm::FieldNormReader fieldnorm_reader, bool scoring_enabled,
               std::uint32_t slop);

  DocId advance() override;
  // advance() for a walk that keeps only scores strictly above threshold: a
  // document whose score cannot pass it is left out without reading its
  // positions. The phrase frequency never exceeds the smallest term frequency,
  // and the score grows with the frequency (up to a few ulps of rounding,
  // which the bound is raised by), so the score at that frequency bounds the
  // document's. Without scoring, or under a weight that is not positive,
  // every document is matched as advance() matches it.
  DocId advance_beating(Score threshold);
  DocId seek(DocId target) override;
  DocId doc() const override { return error_ ? END_OF_DOCS : intersection_.doc(); }
  // The document frequency of the rarest term.
  std::uint32_t size_hint() const override { return intersection_.size_hint(); }
  Score score() override;

  // The phrase frequency of the current document (0 without scoring).
  std::uint32_t phrase_count() const { return phrase_count_; }
  // The positions read failure that ended the walk, if any.
  const std::optional<TesseraError>& error() const { return error_; }

 private:
  // Whether the phrase occurs in the intersection's current document.
  bool phrase_match();
  // Whether the score of postings' current document at phrase frequency
  // `freq` may be above the threshold that pruning_floor_ was lowered from.
  bool may_beat(const ShiftedPostings& postings, std::uint32_t freq) const;
  // The count of `values` (increasing positions) among the positions of the
  // chained term `index`, as the last step: sets phrase_count_ when scoring.
  bool count_among(std::size_t index, std::span<const std::uint32_t> values);
  // The positions of the chained term `index`, those above limit possibly
  // left out; empty, with error_ set, when they cannot be read (no phrase
  // matches without positions either way). A span comes back in registers,
  // where an optional went through memory and was read back in other pieces
  // than it was written in.
  [[gnu::always_inline]] inline std::span<const std::uint32_t> read_positions(std::size_t index, std::uint32_t limit);
  // read_positions when the postings do not hold the positions decoded.
  [[gnu::noinline]] std::span<const std::uint32_t> read_positions_slow(std::size_t index, std::uint32_t limit);
  ShiftedPostings& chained(std::size_t index);

  DocSetIntersection<ShiftedPostings> intersection_;
  std::size_t num_terms_;
  std::vector<std::uint32_t> running_;
  std::uint32_t phrase_count_ = 0;
  fieldnorm::FieldNormReader fieldnorm_reader_;
  scoring::Bm25Weight weight_;
  bool scoring_enabled_;
  std::uint32_t slop_;
  // Whether a bound on the score may leave documents out: scores are kept
  // and grow with the frequency.
  bool bounded_;
  // The threshold advance_beating() was last given, and the value a
  // document's bound must pass, which is that threshold lowered by the ulps
  // the bound is raised by.
  Score pruning_threshold_;
  Score pruning_floor_;
  std::optional<TesseraError> error_;
};

// The exact step into out (which may be running.data(); it holds
// running.size() values): the positions present in both lists; returns their
// number.
std::size_t intersect_positions_into(std::span<const std::uint32_t> running, std::span<const std::uint32_t> compared,
                                     std::uint32_t* out);
// The sloppy step into out, as above: the positions q of `compared` with a
// running position p, q - slop <= p <= q (q - slop stopping at 0), each running
// position serving at most one q.
std::size_t intersect_positions_with_slop_into(std::span<const std::uint32_t> running,
                                               std::span<const std::uint32_t> compared, std::uint32_t slop,
                                               std::uint32_t* out);
// The number of values both lists hold (each list increasing).
std::uint32_t count_common_positions(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);
bool has_common_position(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

}  // namespace tessera::query
