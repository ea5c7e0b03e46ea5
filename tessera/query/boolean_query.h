// BooleanQuery: clauses of other queries, each Must (required), MustNot
// (excluded) or Should (optional; at least one required when there is no Must
// clause). With scoring on, a document scores the sum of the scores of the
// positive clauses that match it.
//
// Per segment the weight assembles one scorer tree, in this order: the Should
// scorers joined in a union (summed when scoring, else 1.0), the MustNot scorers
// in a union, the Must scorers through the intersection rule; then the required
// part with the optional part added where it matches (dropped when not
// scoring), and the excluded part taken out. A single clause is used as it is;
// only MustNot clauses, or none at all, match nothing.
//
// When every Should scorer is a term scorer reading frequencies, they are kept
// apart: top-k collection then runs block-max WAND over them, provided every one
// also has field norms (elsewhere their block maxima bound nothing); every
// other walk joins them in the union over term scorers.
#pragma once

#include <utility>
#include <vector>

#include "tessera/query/occur.h"
#include "tessera/query/query.h"

namespace tessera::query {

using BooleanClause = std::pair<Occur, BoxedQuery>;

class BooleanWeight final : public Weight {
 public:
  BooleanWeight(std::vector<std::pair<Occur, BoxedWeight>> weights, bool scoring_enabled)
      : weights_(std::move(weights)), scoring_enabled_(scoring_enabled) {}

  Result<BoxedScorer> scorer(const reader::SegmentReader& reader, Score boost) const override;
  // "BooleanClause. Sum of ..." with one child per positive clause that
  // explains the document; "BooleanQuery with no scoring" when not scoring.
  Result<Explanation> explain(const reader::SegmentReader& reader, DocId doc) const override;
  Result<void> for_each(const reader::SegmentReader& reader, ScoredDocCallback callback) const override;
  Result<void> for_each_pruning(Score threshold, const reader::SegmentReader& reader,
                                PruningCallback callback) const override;

 private:
  std::vector<std::pair<Occur, BoxedWeight>> weights_;
  bool scoring_enabled_;
};

class BooleanQuery final : public Query {
 public:
  explicit BooleanQuery(std::vector<BooleanClause> subqueries) : subqueries_(std::move(subqueries)) {}

  const std::vector<BooleanClause>& clauses() const { return subqueries_; }

  std::unique_ptr<Query> clone_boxed() const override;
  // BooleanQuery { subqueries: [(Should, TermQuery(...)), (MustNot, AllQuery)] }
  void debug_to(std::string& out) const override;
  Result<BoxedWeight> weight(const reader::Searcher& searcher, bool scoring_enabled) const override;
  // Every clause's terms, MustNot clauses included.
  void query_terms(QueryTerms& terms) const override;

 private:
  std::vector<BooleanClause> subqueries_;
};

}  // namespace tessera::query
