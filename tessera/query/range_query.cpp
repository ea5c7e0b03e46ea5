/*
 * Selects the documents of one field whose terms lie between two bounds. Construction reduces each
 * bound to its kind and raw key bytes, and weight checks the field's type against the schema
 * before handing these to a RangeWeight. For each segment, that weight streams the dictionary
 * terms in range, gathers their documents in a bit set and wraps it in a scorer with a constant
 * score.
 */
#include "tessera/query/range_query.h"

#include <fmt/format.h>

#include "tessera/core/check.h"
#include "tessera/query/bitset_doc_set.h"
#include "tessera/query/term_set_docs.h"

namespace tessera::query {

namespace {

fst::Bound bound_of(schema::Field field, const TermBound& bound) {
  if (bound.kind == fst::Bound::Kind::Unbounded) return fst::Bound::unbounded();
  // Only the value bytes are kept below, so a term of another field would afterwards pass for a
  // key of this one. An unbounded end has no meaningful term and returns before the check.
  TESSERA_CHECK(bound.term.field() == field, "a range bound's term must be of the range's field");
  return fst::Bound{bound.kind, {bound.term.value_bytes().begin(), bound.term.value_bytes().end()}};
}

// Writes key bytes as decimal numbers, as in "Included([0, 5])". Unbounded returns early because
// it has no key and no bracket to close.
void append_bound(std::string& out, const fst::Bound& bound) {
  switch (bound.kind) {
    case fst::Bound::Kind::Unbounded: out += "Unbounded"; return;
    case fst::Bound::Kind::Included: out += "Included("; break;
    case fst::Bound::Kind::Excluded: out += "Excluded("; break;
  }
  fmt::format_to(std::back_inserter(out), "[{}])", fmt::join(bound.key, ", "));
}

}  // namespace

RangeQuery::RangeQuery(schema::Field field, schema::TermType value_type, const TermBound& left,
                       const TermBound& right)
    : field_(field), value_type_(value_type), left_(bound_of(field, left)), right_(bound_of(field, right)) {}

Result<RangeWeight> RangeQuery::specialized_weight(const schema::Schema& schema) const {
  const schema::TermType field_type = schema::term_type_of(schema.entry_of(field_).type());
  // Keys are compared as plain bytes, so bounds encoded for one type would select meaningless
  // terms in a field of another.
  if (field_type != value_type_) {
    return std::unexpected(TesseraError::schema_error(
        fmt::format("Create a range query of the type {}, when the field given was of type {}",
                    schema::term_type_name(value_type_), schema::term_type_name(field_type))));
  }
  return RangeWeight(field_, left_, right_);
}

void RangeQuery::debug_to(std::string& out) const {
  fmt::format_to(std::back_inserter(out), "RangeQuery {{ field: Field({}), value_type: {}, left_bound: ",
                 field_.field_id(), schema::term_type_name(value_type_));
  append_bound(out, left_);
  out += ", right_bound: ";
  append_bound(out, right_);
  out += " }";
}

// The scoring flag is ignored, as the constant score costs nothing to provide.
Result<BoxedWeight> RangeQuery::weight(const reader::Searcher& searcher, bool) const {
  return std::make_unique<RangeWeight>(TESSERA_TRY(specialized_weight(searcher.schema())));
}

Result<BoxedScorer> RangeWeight::scorer(const reader::SegmentReader& reader, Score boost) const {
  const auto inverted_index = TESSERA_TRY(reader.inverted_index_for_field(field_));
  termdict::TermStreamerBuilder range = inverted_index->terms().range();
  // An unbounded end adds no limit, so with both ends unbounded the stream runs over every term of
  // the field.
  switch (left_.kind) {
    case fst::Bound::Kind::Included: range.ge(left_.key); break;
    case fst::Bound::Kind::Excluded: range.gt(left_.key); break;
    case fst::Bound::Kind::Unbounded: break;
  }
  switch (right_.kind) {
    case fst::Bound::Kind::Included: range.le(right_.key); break;
    case fst::Bound::Kind::Excluded: range.lt(right_.key); break;
    case fst::Bound::Kind::Unbounded: break;
  }
  termdict::TermStreamer terms = TESSERA_TRY(range.into_stream());
  // A document holding several terms in range sets the same bit again, so it is returned once and
  // its score does not grow with the number of matching terms.
  common::BitSet docs = TESSERA_TRY(collect_term_docs(*inverted_index, terms, reader.max_doc()));
  return std::make_unique<ConstScorer>(BitSetDocSet(std::move(docs)), boost);
}

Result<Explanation> RangeWeight::explain(const reader::SegmentReader& reader, DocId doc) const {
  BoxedScorer scorer = TESSERA_TRY(this->scorer(reader, 1.0f));
  // seek stops at the first document at or after doc, so any other result means doc itself does
  // not match.
  if (scorer->seek(doc) != doc) return std::unexpected(does_not_match(doc));
  return Explanation("RangeQuery", 1.0f);
}

}  // namespace tessera::query
