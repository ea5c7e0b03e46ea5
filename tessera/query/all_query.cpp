/*
 * Matches all documents of a segment by id range alone: the query makes a weight, which either
 * builds a scorer over the range or walks it itself when pruning.
 */
#include "tessera/query/all_query.h"

namespace tessera::query {

std::uint32_t AllScorer::count_all() {
  // An exhausted scorer must stop here, or the unsigned subtraction below would wrap.
  if (doc_ == END_OF_DOCS) return 0;
  // Counts the current document too: with max_doc_ 10 and doc_ 3 this gives 7.
  const std::uint32_t n = max_doc_ - doc_;
  doc_ = END_OF_DOCS;
  return n;
}

Result<BoxedScorer> AllWeight::scorer(const reader::SegmentReader& reader, Score boost) const {
  return std::make_unique<AllScorer>(reader.max_doc(), boost);
}

Result<void> AllWeight::for_each_pruning(Score threshold, const reader::SegmentReader& reader,
                                         PruningCallback callback) const {
  constexpr Score kScore = 1.0f;
  // The comparison is strict, so a starting threshold of 1.0 offers no document.
  for (DocId doc = 0; doc < reader.max_doc() && kScore > threshold; ++doc) threshold = callback(doc, kScore);
  return {};
}

Result<Explanation> AllWeight::explain(const reader::SegmentReader& reader, DocId doc) const {
  if (doc >= reader.max_doc()) return std::unexpected(does_not_match(doc));
  return Explanation("AllQuery", 1.0f);
}

Result<BoxedWeight> AllQuery::weight(const reader::Searcher& /*searcher*/, bool /*scoring_enabled*/) const {
  return std::make_unique<AllWeight>();
}

}  // namespace tessera::query
