/*
 * Supplies the default counting and walking of matches: each call builds its own scorer through
 * the virtual scorer() at boost 1.0, so a subclass must define only scorer() and explain().
 */
#include "tessera/query/weight.h"

#include <fmt/format.h>

namespace tessera::query {

TesseraError does_not_match(DocId doc) {
  return TesseraError::invalid_argument(fmt::format("Document #({}) does not match", doc));
}

std::uint32_t count_scorer(DocSet& scorer, const reader::SegmentReader& reader) {
  if (const common::AliveBitSet* alive = reader.alive_bitset()) return scorer.count_alive(*alive);
  return scorer.count_all();
}

Result<std::uint32_t> Weight::count(const reader::SegmentReader& reader) const {
  BoxedScorer scorer = TESSERA_TRY(this->scorer(reader, 1.0f));
  return count_scorer(*scorer, reader);
}

Result<void> Weight::for_each(const reader::SegmentReader& reader, ScoredDocCallback callback) const {
  // A failure to build the scorer returns here, before the callback has seen a document.
  BoxedScorer scorer = TESSERA_TRY(this->scorer(reader, 1.0f));
  for_each_scored(*scorer, callback);
  return {};
}

Result<void> Weight::for_each_pruning(Score threshold, const reader::SegmentReader& reader,
                                      PruningCallback callback) const {
  BoxedScorer scorer = TESSERA_TRY(this->scorer(reader, 1.0f));
  // From threshold 2.0, a score of 2.0 is passed over and 2.5 reaches the callback.
  for_each_pruning_scored(*scorer, threshold, callback);
  return {};
}

}  // namespace tessera::query
