// Boost: another query with its scores multiplied by a constant. With scoring
// disabled it adds nothing: its weight is the wrapped query's own.
#pragma once

#include <string>

#include "tessera/query/query.h"

namespace tessera::query {

// The shortest decimal text that reads back to the same float, without
// exponent or forced fraction: 2 for 2.0, 1.5 for 1.5.
std::string format_boost(Score boost);

class BoostWeight final : public Weight {
 public:
  BoostWeight(BoxedWeight weight, Score boost) : weight_(std::move(weight)), boost_(boost) {}

  // The wrapped weight's scorer with boost b * boost.
  Result<BoxedScorer> scorer(const reader::SegmentReader& reader, Score boost) const override;
  // "Boost x2 of ..." valued at the boosted score, with the wrapped weight's
  // explanation (the unboosted score) as its one child.
  Result<Explanation> explain(const reader::SegmentReader& reader, DocId doc) const override;
  Result<std::uint32_t> count(const reader::SegmentReader& reader) const override { return weight_->count(reader); }

 private:
  BoxedWeight weight_;
  Score boost_;
};

class Boost final : public Query {
 public:
  Boost(BoxedQuery query, Score boost) : query_(std::move(query)), boost_(boost) {}

  const Query& query() const { return *query_; }
  Score boost() const { return boost_; }

  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<Boost>(query_->clone_boxed(), boost_); }
  // Boost(query=AllQuery, boost=2)
  void debug_to(std::string& out) const override;
  Result<BoxedWeight> weight(const reader::Searcher& searcher, bool scoring_enabled) const override;
  void query_terms(QueryTerms& terms) const override { query_->query_terms(terms); }

 private:
  BoxedQuery query_;
  Score boost_;
};

}  // namespace tessera::query
