// Query: what to find. A query owns no index state and never changes; for one
// searcher it compiles into a Weight (query/weight.h), which builds a Scorer per
// segment (query/scorer.h).
//
//   auto weight = query.weight(searcher, /*scoring_enabled=*/true);
//   auto scorer = (*weight)->scorer(searcher.segment_reader(0), 1.0f);
//
// With scoring disabled the caller only wants the set of matches: the weight
// may skip every statistic and its scores mean nothing (each kind says what it
// returns). Queries may be shared between threads: every operation is const.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tessera/core/error.h"
#include "tessera/query/weight.h"
#include "tessera/reader/searcher.h"
#include "tessera/schema/term.h"

namespace tessera::query {

// The terms of a query, ordered by their bytes, each with whether its positions
// are needed. Inserting a term again replaces its flag.
using QueryTerms = std::map<schema::Term, bool>;

class Query {
 public:
  virtual ~Query() = default;

  // A deep copy.
  virtual std::unique_ptr<Query> clone_boxed() const = 0;
  // The query's debug text: "TermQuery(...)", "AllQuery", "Boost(query=..., boost=2)".
  virtual void debug_to(std::string& out) const = 0;
  std::string debug() const;

  virtual Result<BoxedWeight> weight(const reader::Searcher& searcher, bool scoring_enabled) const = 0;
  // How the document at `address` scores: the weight built with scoring enabled
  // explains it in its segment. InvalidArgument for an ordinal past the
  // searcher's segments, before any weight is built.
  virtual Result<Explanation> explain(const reader::Searcher& searcher, reader::DocAddress address) const;
  // Matching documents that are not deleted, over every segment in order; the
  // weight is built with scoring disabled. The first segment error ends it.
  virtual Result<std::uint64_t> count(const reader::Searcher& searcher) const;
  // Adds the query's terms. By default none.
  virtual void query_terms(QueryTerms& terms) const;
};

using BoxedQuery = std::unique_ptr<Query>;

}  // namespace tessera::query
