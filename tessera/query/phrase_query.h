// PhraseQuery: the documents in which two or more terms of one field stand at
// fixed distances from each other, given by each term's offset in the phrase;
// scored with BM25 over the phrase frequency (phrase_scorer.h).
//
//   PhraseQuery({{0, term("a")}, {1, term("b")}})   "a b": b right after a
//   PhraseQuery({{0, term("a")}, {2, term("b")}})   "a _ b": one position between
//
// The field must record positions. A term may appear more than once and several
// terms may share an offset (they then match only at one position). Slop is 0:
// the query parser builds nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessera/query/phrase_scorer.h"
#include "tessera/query/query.h"
#include "tessera/query/weight.h"
#include "tessera/schema/term.h"

namespace tessera::query {

class PhraseWeight final : public Weight {
 public:
  PhraseWeight(std::vector<std::pair<std::size_t, schema::Term>> phrase_terms, scoring::Bm25Weight similarity_weight,
               std::uint32_t slop, bool scoring_enabled)
      : phrase_terms_(std::move(phrase_terms)), similarity_weight_(std::move(similarity_weight)), slop_(slop),
        scoring_enabled_(scoring_enabled) {}

  // The segment's scorer; none when some term is absent from the segment.
  Result<std::optional<PhraseScorer>> phrase_scorer(const reader::SegmentReader& reader, Score boost) const;

  // An EmptyScorer when some term is absent from the segment.
  Result<BoxedScorer> scorer(const reader::SegmentReader& reader, Score boost) const override;
  // "Phrase Scorer" with the BM25 explanation of the phrase frequency below it;
  // "Document #(doc) does not match" otherwise.
  Result<Explanation> explain(const reader::SegmentReader& reader, DocId doc) const override;
  // The walks of the interface, returning a positions read failure that ended
  // the walk instead of a short result.
  Result<std::uint32_t> count(const reader::SegmentReader& reader) const override;
  Result<void> for_each(const reader::SegmentReader& reader, ScoredDocCallback callback) const override;
  Result<void> for_each_pruning(Score threshold, const reader::SegmentReader& reader,
                                PruningCallback callback) const override;

 private:
  Result<fieldnorm::FieldNormReader> fieldnorm_reader(const reader::SegmentReader& reader) const;

  std::vector<std::pair<std::size_t, schema::Term>> phrase_terms_;
  scoring::Bm25Weight similarity_weight_;
  std::uint32_t slop_;
  bool scoring_enabled_;
};

class PhraseQuery final : public Query {
 public:
  // Sorts the pairs by offset (stably). At least two pairs, all terms of one
  // field: a violation stops the program.
  explicit PhraseQuery(std::vector<std::pair<std::size_t, schema::Term>> phrase_terms);

  schema::Field field() const { return field_; }
  const std::vector<std::pair<std::size_t, schema::Term>>& phrase_terms() const { return phrase_terms_; }

  // SchemaError `Applied phrase query on field "title", which does not have
  // positions indexed` for a field without positions.
  Result<PhraseWeight> specialized_weight(const reader::Searcher& searcher, bool scoring_enabled) const;

  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<PhraseQuery>(*this); }
  // PhraseQuery { field: Field(0), phrase_terms: [(0, Term(...)), (1, Term(...))], slop: 0 }
  void debug_to(std::string& out) const override;
  Result<BoxedWeight> weight(const reader::Searcher& searcher, bool scoring_enabled) const override;
  // Every term, with positions needed.
  void query_terms(QueryTerms& terms) const override;

 private:
  schema::Field field_;
  std::vector<std::pair<std::size_t, schema::Term>> phrase_terms_;
  std::uint32_t slop_ = 0;
};

}  // namespace tessera::query
