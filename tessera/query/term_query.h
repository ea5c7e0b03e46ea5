// TermQuery: the documents whose indexed field holds one term, scored with BM25
// over the statistics of every segment of the searcher.
#pragma once

#include <memory>
#include <optional>

#include "tessera/query/query.h"
#include "tessera/query/term_scorer.h"
#include "tessera/query/weight.h"
#include "tessera/schema/field_type.h"
#include "tessera/schema/term.h"

namespace tessera::query {

// The BM25 statistics of a searcher: max_doc, tokens and document frequencies
// summed over its segments, deleted documents included.
class SearcherStatistics final : public scoring::Bm25Statistics {
 public:
  explicit SearcherStatistics(const reader::Searcher& searcher) : searcher_(&searcher) {}
  Result<std::uint64_t> total_num_docs() const override;
  Result<std::uint64_t> total_num_tokens(schema::Field field) const override;
  Result<std::uint64_t> doc_freq(const schema::Term& term) const override;

 private:
  const reader::Searcher* searcher_;
};

// SchemaError `Field "name" is not indexed.` for a field that is not indexed.
Result<void> check_field_indexed(const schema::Schema& schema, schema::Field field);

class TermWeight final : public Weight {
 public:
  TermWeight(schema::Term term, schema::IndexRecordOption record_option, scoring::Bm25Weight bm25_weight,
             bool scoring_enabled)
      : term_(std::move(term)), record_option_(record_option), bm25_weight_(std::move(bm25_weight)),
        scoring_enabled_(scoring_enabled) {}

  // The term's scorer in the segment; a term absent from it gives a scorer on
  // END_OF_DOCS.
  Result<TermScorer> specialized_scorer(const reader::SegmentReader& reader, Score boost) const;

  Result<BoxedScorer> scorer(const reader::SegmentReader& reader, Score boost) const override;
  Result<Explanation> explain(const reader::SegmentReader& reader, DocId doc) const override;
  // Without deletions the term's document frequency, read from its term info.
  Result<std::uint32_t> count(const reader::SegmentReader& reader) const override;
  Result<void> for_each(const reader::SegmentReader& reader, ScoredDocCallback callback) const override;
  // Block-max WAND where the field records frequencies and norms.
  Result<void> for_each_pruning(Score threshold, const reader::SegmentReader& reader,
                                PruningCallback callback) const override;

  const schema::Term& term() const { return term_; }
  const scoring::Bm25Weight& bm25_weight() const { return bm25_weight_; }

 private:
  schema::Term term_;
  schema::IndexRecordOption record_option_;
  scoring::Bm25Weight bm25_weight_;
  bool scoring_enabled_;
};

class TermQuery final : public Query {
 public:
  TermQuery(schema::Term term, schema::IndexRecordOption record_option)
      : term_(std::move(term)), record_option_(record_option) {}

  const schema::Term& term() const { return term_; }
  schema::IndexRecordOption record_option() const { return record_option_; }

  // SchemaError for a field that is not indexed; statistics errors unchanged.
  Result<TermWeight> specialized_weight(const reader::Searcher& searcher, bool scoring_enabled) const;

  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<TermQuery>(*this); }
  // TermQuery(Term(field=0, type=Str, "abc"))
  void debug_to(std::string& out) const override;
  Result<BoxedWeight> weight(const reader::Searcher& searcher, bool scoring_enabled) const override;
  void query_terms(QueryTerms& terms) const override { terms.insert_or_assign(term_, false); }

 private:
  schema::Term term_;
  schema::IndexRecordOption record_option_;
};

}  // namespace tessera::query
