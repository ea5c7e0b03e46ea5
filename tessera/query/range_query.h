// RangeQuery: the documents holding a term of one field whose value lies between
// two bounds, every one scoring the same constant (the boost).
//
// Bounds are compared with the field's term dictionary keys (a term's value
// bytes) byte by byte, a proper prefix first; the term encodings make that the
// numeric order for u64, i64, f64 and date values and the UTF-8 byte order for
// text. A left bound above the right one, or no term between them, matches
// nothing. Each segment's scorer pours the documents of the terms in range into
// a bit set (term_set_docs.h).
#pragma once

#include <memory>
#include <string>

#include "tessera/fst/stream.h"
#include "tessera/query/query.h"
#include "tessera/query/weight.h"
#include "tessera/schema/term.h"

namespace tessera::query {

// One end of a range over whole terms.
struct TermBound {
  fst::Bound::Kind kind = fst::Bound::Kind::Unbounded;
  schema::Term term;  // unless Unbounded

  static TermBound included(schema::Term term) { return {fst::Bound::Kind::Included, std::move(term)}; }
  static TermBound excluded(schema::Term term) { return {fst::Bound::Kind::Excluded, std::move(term)}; }
  static TermBound unbounded() { return {}; }
};

class RangeWeight final : public Weight {
 public:
  RangeWeight(schema::Field field, fst::Bound left, fst::Bound right)
      : field_(field), left_(std::move(left)), right_(std::move(right)) {}

  // A ConstScorer of `boost` over the documents of the terms in range.
  Result<BoxedScorer> scorer(const reader::SegmentReader& reader, Score boost) const override;
  // "RangeQuery" with value 1.0; "Document #(doc) does not match" otherwise.
  Result<Explanation> explain(const reader::SegmentReader& reader, DocId doc) const override;

 private:
  schema::Field field_;
  fst::Bound left_;
  fst::Bound right_;
};

class RangeQuery final : public Query {
 public:
  // A bound's term must be of `field` (a broken invariant otherwise); the bounds
  // keep its value bytes.
  RangeQuery(schema::Field field, schema::TermType value_type, const TermBound& left, const TermBound& right);

  // SchemaError "Create a range query of the type I64, when the field given was
  // of type U64" when the field's value type is not the query's.
  Result<RangeWeight> specialized_weight(const schema::Schema& schema) const;

  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<RangeQuery>(*this); }
  // RangeQuery { field: Field(1), value_type: U64, left_bound: Included([0, 0, 0, 0, 0, 0, 0, 5]),
  // right_bound: Unbounded }
  void debug_to(std::string& out) const override;
  Result<BoxedWeight> weight(const reader::Searcher& searcher, bool scoring_enabled) const override;

 private:
  schema::Field field_;
  schema::TermType value_type_;
  fst::Bound left_;
  fst::Bound right_;
};

}  // namespace tessera::query
