// FuzzyTermQuery: the documents holding a term of a text field within a
// Levenshtein distance (0, 1 or 2, in characters) of the query term's text, or,
// with `prefix`, a term that begins with a string within that distance. With
// `transposition_cost_one` a swap of two adjacent characters is one edit (two
// otherwise). Every match scores the boost (AutomatonWeight).
//
//   FuzzyTermQuery(term_from_field_text(name, "cat"), 1, false, true)
//       matches cat, cats, cart and batch, not dog
//
// The automaton builders of the six (distance, transposition) pairs are made
// once per process, on the first fuzzy query (concurrent first users wait),
// and only read afterwards; each query derives its automaton from one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tessera/levenshtein/levenshtein.h"
#include "tessera/query/automaton_weight.h"
#include "tessera/query/query.h"
#include "tessera/schema/term.h"

namespace tessera::query {

// The builder of (distance, transposition), or nullptr for a distance above 2.
const levenshtein::LevenshteinBuilder* levenshtein_builder(std::uint8_t distance, bool transposition_cost_one);

class FuzzyTermQuery final : public Query {
 public:
  // Nothing is checked until the weight is built.
  FuzzyTermQuery(schema::Term term, std::uint8_t distance, bool transposition_cost_one, bool prefix)
      : term_(std::move(term)), distance_(distance), transposition_cost_one_(transposition_cost_one), prefix_(prefix) {}

  const schema::Term& term() const { return term_; }

  // InvalidArgument "Levenshtein distance of 3 is not allowed. Choose a value in
  // the 0..3 range" for a distance above 2; InvalidArgument "The fuzzy term query
  // requires a string term." for a term that is not text or not UTF-8.
  Result<AutomatonWeight> specialized_weight() const;

  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<FuzzyTermQuery>(*this); }
  // FuzzyTermQuery { term: Term(...), distance: 1, transposition_cost_one: false, prefix: true }
  void debug_to(std::string& out) const override;
  // The searcher and the scoring flag play no part.
  Result<BoxedWeight> weight(const reader::Searcher& searcher, bool scoring_enabled) const override;

 private:
  schema::Term term_;
  std::uint8_t distance_;
  bool transposition_cost_one_;
  bool prefix_;
};

}  // namespace tessera::query
