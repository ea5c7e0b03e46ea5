/*
 * Answers each request with a constant result, reading neither the segment nor the searcher, so
 * none of these calls can fail on index data.
 */
#include "tessera/query/empty_query.h"

namespace tessera::query {

Result<BoxedScorer> EmptyWeight::scorer(const reader::SegmentReader& /*reader*/, Score /*boost*/) const {
  return std::make_unique<EmptyScorer>();
}

// Explaining is the one request that gives an error; counting and walking succeed with nothing
// found.
Result<Explanation> EmptyWeight::explain(const reader::SegmentReader& /*reader*/, DocId doc) const {
  return std::unexpected(does_not_match(doc));
}

Result<std::uint32_t> EmptyWeight::count(const reader::SegmentReader& /*reader*/) const { return 0u; }

Result<void> EmptyWeight::for_each(const reader::SegmentReader& /*reader*/, ScoredDocCallback /*callback*/) const {
  return {};
}

// The callback is never run, so the caller's threshold stays as it was.
Result<void> EmptyWeight::for_each_pruning(Score /*threshold*/, const reader::SegmentReader& /*reader*/,
                                           PruningCallback /*callback*/) const {
  return {};
}

Result<BoxedWeight> EmptyQuery::weight(const reader::Searcher& /*searcher*/, bool /*scoring_enabled*/) const {
  return std::make_unique<EmptyWeight>();
}

Result<std::uint64_t> EmptyQuery::count(const reader::Searcher& /*searcher*/) const { return 0u; }

}  // namespace tessera::query
