// Weight: a query compiled for one searcher (its statistics taken over every
// segment), which builds the scorer of each segment, explains a document's
// score, counts matches and drives its own scorer through the callbacks of a
// collector.
//
// A weight is shared read-only by the tasks of one search, which may run on
// several threads: every operation is const and keeps no state.
#pragma once

#include <cstdint>
#include <memory>

#include "tessera/core/error.h"
#include "tessera/core/function_ref.h"
#include "tessera/query/scorer.h"
#include "tessera/reader/segment_reader.h"

namespace tessera::query {

// Receives every matching (document, score).
using ScoredDocCallback = core::FunctionRef<void(DocId, Score)>;
// Receives the documents scoring strictly above the current threshold and
// returns the new threshold.
using PruningCallback = core::FunctionRef<Score(DocId, Score)>;

// "Document #(7) does not match", as InvalidArgument.
TesseraError does_not_match(DocId doc);

class Weight {
 public:
  virtual ~Weight() = default;

  // The scorer over one segment; boost scales its scores as the query kind says.
  virtual Result<BoxedScorer> scorer(const reader::SegmentReader& reader, Score boost) const = 0;
  // How `doc` is scored; does_not_match(doc) when the weight does not match it.
  virtual Result<Explanation> explain(const reader::SegmentReader& reader, DocId doc) const = 0;
  // Matching documents that are not deleted. By default: the scorer's
  // count_alive when the segment has deletions, else its count_all.
  virtual Result<std::uint32_t> count(const reader::SegmentReader& reader) const;
  // Every matching document, deleted ones included, in increasing order.
  virtual Result<void> for_each(const reader::SegmentReader& reader, ScoredDocCallback callback) const;
  // The matching documents scoring strictly above the threshold, in increasing
  // order; the threshold becomes each value the callback returns. Documents that
  // cannot beat the threshold may be skipped, never one that could. Deleted
  // documents are not filtered here.
  virtual Result<void> for_each_pruning(Score threshold, const reader::SegmentReader& reader,
                                        PruningCallback callback) const;
};

using BoxedWeight = std::unique_ptr<Weight>;

// The default loops over any scorer, for weights that specialise the scorer type.
template <typename S>
void for_each_scored(S& scorer, ScoredDocCallback callback) {
  for (DocId d = scorer.doc(); d != END_OF_DOCS; d = scorer.advance()) callback(d, scorer.score());
}
// A scorer that can pass over documents unable to beat a threshold offers
// advance_beating(threshold), which the walk then moves by.
template <typename S>
void for_each_pruning_scored(S& scorer, Score threshold, PruningCallback callback) {
  const auto next = [&] {
    if constexpr (requires { scorer.advance_beating(threshold); }) {
      return scorer.advance_beating(threshold);
    } else {
      return scorer.advance();
    }
  };
  for (DocId d = scorer.doc(); d != END_OF_DOCS; d = next()) {
    const Score s = scorer.score();
    // False for a NaN score: it never reaches the callback.
    if (s > threshold) threshold = callback(d, s);
  }
}
// The count of a fresh scorer: its alive documents when the segment has
// deletions, all of them otherwise.
std::uint32_t count_scorer(DocSet& scorer, const reader::SegmentReader& reader);

}  // namespace tessera::query
