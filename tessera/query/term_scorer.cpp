/*
 * Computes the upper bounds on scores that let a pruning walk skip documents. The constructor
 * settles the segment-wide correction once; block bounds are then worked out on demand and cached
 * for full blocks.
 */
#include "tessera/query/term_scorer.h"

#include <cmath>
#include <limits>

namespace tessera::query {

TermScorer::TermScorer(postings::SegmentPostings postings, fieldnorm::FieldNormReader fieldnorm_reader,
                       scoring::Bm25Weight bm25_weight, std::optional<Score> segment_average_fieldnorm)
    : postings_(std::move(postings)), fieldnorm_reader_(std::move(fieldnorm_reader)),
      bm25_weight_(std::move(bm25_weight)) {
  // The test above zero also guards the division below. Without a segment bound,
  // supports_block_max() is false.
  if (segment_average_fieldnorm && *segment_average_fieldnorm > 0.0f && !fieldnorm_reader_.is_constant()) {
    // Averages of 12 for the searcher and 10 for the segment give a factor of 1.2; 8 and 10 give
    // 0.8, raised to 1.
    const Score ratio = bm25_weight_.average_fieldnorm() / *segment_average_fieldnorm;
    // Over the searcher's own average (as with one segment) the weight is the
    // searcher's: its table is not made again.
    segment_bound_.emplace(SegmentBound{*segment_average_fieldnorm == bm25_weight_.average_fieldnorm()
                                            ? bm25_weight_
                                            : bm25_weight_.with_average_fieldnorm(*segment_average_fieldnorm),
                                        ratio > 1.0f ? ratio : 1.0f});
  }
}

Score TermScorer::max_score() const {
  return fieldnorm_reader_.is_constant() ? bm25_weight_.max_score() : bm25_weight_.max_score_with_norms();
}

Score TermScorer::compute_block_max_score() {
  const postings::BlockInfo& info = postings_.block_postings().skip_reader().block_info();
  if (!info.is_bitpacked()) return postings_.block_max_score(fieldnorm_reader_, bm25_weight_);
  // With no segment average to score the stored pair under, the looser whole-segment bound is
  // returned.
  if (!segment_bound_) return max_score();
  Score bound = segment_bound_->segment_weight.score(info.block_wand_fieldnorm_id, info.block_wand_term_freq);
  if (segment_bound_->factor > 1.0f) {
    bound = bound * segment_bound_->factor;
    for (int i = 0; i < 4; ++i) bound = std::nextafter(bound, std::numeric_limits<Score>::infinity());
  }
  // The early returns above leave the cache untouched.
  cached_block_last_ = postings_.last_doc_in_block();
  cached_block_bound_ = bound;
  return bound;
}

}  // namespace tessera::query
