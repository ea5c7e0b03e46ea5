// TermScorer: one term's postings in one segment, scored with BM25.
//
// Block-max bounds: every full postings block stores the (norm id, tf) pair of
// its best document, chosen with the segment's own average field length when
// the segment was written. The weight scores with the searcher's average over
// all segments, under which that pair's score is no bound once the averages
// differ. With a the segment's average and A the searcher's, every score in the
// block is at most the pair's score under the segment's normaliser times
// max(1, A / a): a smaller average only lowers the normaliser, by at most that
// ratio. block_max_score() returns that bound (raised by a few ulps when the
// factor is above 1, for rounding); with equal averages it is the pair's score.
#pragma once

#include <cstdint>
#include <optional>

#include "tessera/fieldnorm/reader.h"
#include "tessera/postings/segment_postings.h"
#include "tessera/query/scorer.h"
#include "tessera/scoring/bm25.h"

namespace tessera::query {

class TermScorer final : public Scorer {
 public:
  // `segment_average_fieldnorm`: the average field length the segment's block
  // maxima were chosen with; none when the field has no norms in the segment.
  TermScorer(postings::SegmentPostings postings, fieldnorm::FieldNormReader fieldnorm_reader,
             scoring::Bm25Weight bm25_weight, std::optional<Score> segment_average_fieldnorm);

  DocId advance() override { return postings_.advance(); }
  DocId seek(DocId target) override { return postings_.seek(target); }
  DocId doc() const override { return postings_.doc(); }
  std::uint32_t size_hint() const override { return postings_.size_hint(); }
  Score score() override { return bm25_weight_.score(fieldnorm_reader_.fieldnorm_id(doc()), term_freq()); }

  std::uint32_t term_freq() const { return postings_.term_freq(); }
  std::uint8_t fieldnorm_id(DocId doc) const { return fieldnorm_reader_.fieldnorm_id(doc); }
  // How the current document is scored.
  Explanation explain() const { return bm25_weight_.explain(fieldnorm_id(doc()), term_freq()); }

  // A bound of every score of the term in this segment: the tight bound where
  // the field has norms, the weight itself where it has none.
  Score max_score() const;
  // A bound of every score in the block the skip reader stands on (see above).
  // A full block's bound is asked for again at every pivot that falls in it
  // and is kept until the skip reader moves.
  Score block_max_score() {
    if (last_doc_in_block() == cached_block_last_) return cached_block_bound_;
    return compute_block_max_score();
  }
  DocId last_doc_in_block() const { return postings_.last_doc_in_block(); }
  // The skip reader already stands on the block that may hold most targets.
  void shallow_seek(DocId target) {
    if (target > last_doc_in_block()) postings_.shallow_seek(target);
  }
  // Whether the decoded block is the one the skip reader stands on (a shallow
  // seek may have moved the skip reader ahead of it).
  bool block_is_loaded() const { return postings_.block_postings().block_is_loaded(); }
  postings::FreqDecoding freq_decoding() const { return postings_.freq_decoding(); }
  // Whether block maxima bound the scores: frequencies read, norms present and a
  // weight of at least zero (below zero, a block's best frequency and norm give its
  // lowest score, not its highest).
  bool supports_block_max() const {
    return freq_decoding() == postings::FreqDecoding::ReadFreq && segment_bound_.has_value() &&
           bm25_weight_.weight() >= 0.0f;
  }

 private:
  struct SegmentBound {
    scoring::Bm25Weight segment_weight;  // the searcher's weight over the segment's average
    Score factor;                        // max(1, searcher average / segment average)
  };

  postings::SegmentPostings postings_;
  fieldnorm::FieldNormReader fieldnorm_reader_;
  scoring::Bm25Weight bm25_weight_;
  Score compute_block_max_score();

  std::optional<SegmentBound> segment_bound_;
  // The last document of the full block whose bound is cached, and the bound.
  // No block ends on BLOCK_END: the partial last block ends on END_OF_DOCS,
  // and its bound changes once it is loaded, so it is never cached.
  DocId cached_block_last_ = postings::BLOCK_END;
  Score cached_block_bound_ = 0.0f;
};

}  // namespace tessera::query
