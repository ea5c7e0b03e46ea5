/*
 * Turns a term and an edit distance into an automaton, which AutomatonWeight then runs against the
 * term's field. weight() goes through specialized_weight(), which picks one of the shared
 * builders, checks the term and derives the automaton from its text. Bad input therefore comes
 * back as an error when the weight is built, not when the query is.
 */
#include "tessera/query/fuzzy_term_query.h"

#include <array>

#include <fmt/format.h>

#include "tessera/json/utf8.h"

namespace tessera::query {

namespace {

constexpr std::uint8_t SERVED_DISTANCES = 3;  // 0, 1 and 2

}  // namespace

const levenshtein::LevenshteinBuilder* levenshtein_builder(std::uint8_t distance, bool transposition_cost_one) {
  // Distance 0, 1, 2, each with transpositions off then on; a function-local
  // static, so concurrent first callers wait for the one initialisation.
  static const std::array<levenshtein::LevenshteinBuilder, 2 * SERVED_DISTANCES> builders = {
      levenshtein::LevenshteinBuilder(0, false), levenshtein::LevenshteinBuilder(0, true),
      levenshtein::LevenshteinBuilder(1, false), levenshtein::LevenshteinBuilder(1, true),
      levenshtein::LevenshteinBuilder(2, false), levenshtein::LevenshteinBuilder(2, true),
  };
  // Must come before the lookup: distance 3 would index entry 6 or 7 of a six-entry table.
  if (distance >= SERVED_DISTANCES) return nullptr;
  // Distance 1 with transpositions gives 2 * 1 + 1 = 3, the (1, true) builder, so this formula and
  // the order of the table must change together.
  return &builders[2u * distance + (transposition_cost_one ? 1u : 0u)];
}

Result<AutomatonWeight> FuzzyTermQuery::specialized_weight() const {
  const levenshtein::LevenshteinBuilder* builder = levenshtein_builder(distance_, transposition_cost_one_);
  if (builder == nullptr) {
    return std::unexpected(TesseraError::invalid_argument(fmt::format(
        "Levenshtein distance of {} is not allowed. Choose a value in the 0..{} range", distance_, SERVED_DISTANCES)));
  }
  const auto type = term_.typ();
  const auto value = term_.value_bytes();
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  // The type is tested for presence before it is dereferenced, and the text for UTF-8 before a
  // builder gets it, since distances count characters.
  if (!type || *type != schema::TermType::Str || !json::is_valid_utf8(text)) {
    return std::unexpected(TesseraError::invalid_argument("The fuzzy term query requires a string term."));
  }
  std::shared_ptr<const fst::Automaton> automaton =
      prefix_ ? builder->build_prefix_dfa(text) : builder->build_dfa(text);
  return AutomatonWeight(term_.field(), std::move(automaton));
}

void FuzzyTermQuery::debug_to(std::string& out) const {
  out += "FuzzyTermQuery { term: ";
  term_.debug_to(out);
  fmt::format_to(std::back_inserter(out), ", distance: {}, transposition_cost_one: {}, prefix: {} }}", distance_,
                 transposition_cost_one_, prefix_);
}

Result<BoxedWeight> FuzzyTermQuery::weight(const reader::Searcher&, bool) const {
  return std::make_unique<AutomatonWeight>(TESSERA_TRY(specialized_weight()));
}

}  // namespace tessera::query
