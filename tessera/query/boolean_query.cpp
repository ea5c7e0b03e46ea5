/*
 * Turns a list of clauses into one scorer per segment and walks it. combine() is the centre:
 * group_scorers() opens a scorer for each clause and sorts them by Occur, union_rule() joins the
 * Should and MustNot groups, and the parts are then nested. Its result is a variant, because a
 * group of term scorers may travel unjoined until the caller has chosen a walk; into_boxed() ends
 * that choice by building the union. scorer(), for_each() and for_each_pruning() differ mainly in
 * which combiner they name and when they call into_boxed().
 */
#include "tessera/query/boolean_query.h"

#include <variant>

#include "tessera/core/check.h"
#include "tessera/query/block_wand.h"
#include "tessera/query/empty_query.h"
#include "tessera/query/exclude.h"
#include "tessera/query/intersection.h"
#include "tessera/query/term_scorer.h"
#include "tessera/query/union.h"

namespace tessera::query {

namespace {

// Term scorers a union is still to join (so that the caller may choose how to
// walk them), or any other scorer.
using TermUnion = std::vector<TermScorer>;
using SpecializedScorer = std::variant<TermUnion, BoxedScorer>;

template <typename Combiner>
BoxedScorer join_terms(TermUnion terms) {
  return std::make_unique<Union<TermScorer, Combiner>>(std::move(terms));
}

// The combiner matters only for terms still unjoined; a scorer that is already boxed keeps the one
// it was built with.
template <typename Combiner>
BoxedScorer into_boxed(SpecializedScorer scorer) {
  if (auto* terms = std::get_if<TermUnion>(&scorer)) return join_terms<Combiner>(std::move(*terms));
  return std::move(std::get<BoxedScorer>(scorer));
}

// Needs a non-empty group. A lone scorer passes through as it is, still boxed even when it is a
// term scorer, so the unjoined form holds two terms or more.
template <typename Combiner>
SpecializedScorer union_rule(std::vector<BoxedScorer> group) {
  TESSERA_CHECK(!group.empty(), "assertion failed: !scorers.is_empty()");
  if (group.size() == 1) return std::move(group.front());
  const bool all_terms =
      std::all_of(group.begin(), group.end(), [](const BoxedScorer& s) { return scorer_as<TermScorer>(*s) != nullptr; });
  if (!all_terms) return BoxedScorer(std::make_unique<Union<BoxedScorer, Combiner>>(std::move(group)));
  TermUnion terms;
  terms.reserve(group.size());
  // The dereference relies on the all_terms test above, which found a TermScorer behind each box.
  for (BoxedScorer& s : group) terms.push_back(std::move(*scorer_into<TermScorer>(std::move(s))));
  const bool all_read_freqs = std::all_of(terms.begin(), terms.end(), [](const TermScorer& t) {
    return t.freq_decoding() == postings::FreqDecoding::ReadFreq;
  });
  if (all_read_freqs) return terms;
  return join_terms<Combiner>(std::move(terms));
}

struct Groups {
  std::vector<BoxedScorer> should, must, must_not;
};

Result<Groups> group_scorers(const std::vector<std::pair<Occur, BoxedWeight>>& weights,
                             const reader::SegmentReader& reader, Score boost) {
  Groups groups;
  for (const auto& [occur, weight] : weights) {
    // The same boost goes to each clause, MustNot included, and a clause that fails to open fails
    // the whole segment, whatever its Occur.
    BoxedScorer scorer = TESSERA_TRY(weight->scorer(reader, boost));
    switch (occur) {
      case Occur::Should:
        groups.should.push_back(std::move(scorer));
        break;
      case Occur::Must:
        groups.must.push_back(std::move(scorer));
        break;
      case Occur::MustNot:
        groups.must_not.push_back(std::move(scorer));
        break;
    }
  }
  return groups;
}

// The scorer tree of a segment; `scoring_enabled` decides whether Should
// clauses beside Must clauses are kept.
template <typename Combiner>
Result<SpecializedScorer> combine(const std::vector<std::pair<Occur, BoxedWeight>>& weights,
                                  const reader::SegmentReader& reader, Score boost, bool scoring_enabled) {
  Groups groups = TESSERA_TRY(group_scorers(weights, reader, boost));
  std::optional<SpecializedScorer> optional;
  if (!groups.should.empty()) optional = union_rule<Combiner>(std::move(groups.should));
  BoxedScorer excluded;
  // An excluded document needs no score, only membership, so this union uses NoScoreCombiner in
  // both modes, and terms left apart by union_rule() are joined at once.
  if (!groups.must_not.empty()) excluded = into_boxed<NoScoreCombiner>(union_rule<NoScoreCombiner>(std::move(groups.must_not)));
  BoxedScorer required;
  if (!groups.must.empty()) required = intersect_scorers(std::move(groups.must));

  SpecializedScorer positive;
  if (required && optional) {
    // Beside a Must clause the Should clauses cannot change which documents match, only what they
    // score, so without scoring the optional scorer would be work for nothing.
    if (scoring_enabled) {
      positive = BoxedScorer(std::make_unique<RequiredOptionalScorer>(
          std::move(required), into_boxed<SumCombiner>(std::move(*optional))));
    } else {
      positive = std::move(required);
    }
  } else if (required) {
    positive = std::move(required);
  } else if (optional) {
    positive = std::move(*optional);
  } else {
    // Reached with MustNot clauses alone or with no clause: there is no positive set to take
    // documents from.
    return SpecializedScorer(BoxedScorer(std::make_unique<EmptyScorer>()));
  }
  // Unjoined terms leave this function only here, when there is neither a Must nor a MustNot
  // clause; Exclude takes a boxed scorer, so an exclusion joins them first.
  if (!excluded) return positive;
  return SpecializedScorer(
      BoxedScorer(std::make_unique<Exclude>(into_boxed<Combiner>(std::move(positive)), std::move(excluded))));
}

}  // namespace

Result<BoxedScorer> BooleanWeight::scorer(const reader::SegmentReader& reader, Score boost) const {
  if (weights_.empty()) return std::make_unique<EmptyScorer>();
  if (weights_.size() == 1) {
    // A lone positive clause takes the boost directly and meets no combiner, so its scorer keeps
    // its own scores even when scoring_enabled_ is false.
    const auto& [occur, weight] = weights_.front();
    if (occur == Occur::MustNot) return std::make_unique<EmptyScorer>();
    return weight->scorer(reader, boost);
  }
  // The combiner is a template argument, so the runtime flag has to pick between two instances;
  // the last argument must agree with the combiner named.
  if (scoring_enabled_) {
    return into_boxed<SumCombiner>(TESSERA_TRY(combine<SumCombiner>(weights_, reader, boost, true)));
  }
  return into_boxed<NoScoreCombiner>(TESSERA_TRY(combine<NoScoreCombiner>(weights_, reader, boost, false)));
}

Result<Explanation> BooleanWeight::explain(const reader::SegmentReader& reader, DocId doc) const {
  BoxedScorer scorer = TESSERA_TRY(this->scorer(reader, 1.0f));
  if (scorer->seek(doc) != doc) return std::unexpected(does_not_match(doc));
  if (!scoring_enabled_) return Explanation("BooleanQuery with no scoring", 1.0f);
  // score() belongs to the document the scorer stands on, so it has to follow the successful seek
  // above.
  Explanation explanation("BooleanClause. Sum of ...", scorer->score());
  for (const auto& [occur, weight] : weights_) {
    if (occur == Occur::MustNot) continue;
    // An error from a child only leaves that child out: with Should clauses A and B and a document
    // found in A alone, the explanation stands with one detail.
    if (auto child = weight->explain(reader, doc)) explanation.add_detail(std::move(*child));
  }
  return explanation;
}

// SumCombiner is used whatever scoring_enabled_ says; the flag here only decides whether Should
// clauses beside a Must clause are kept. Empty and single-clause lists also go through combine(),
// which handles both.
Result<void> BooleanWeight::for_each(const reader::SegmentReader& reader, ScoredDocCallback callback) const {
  BoxedScorer scorer =
      into_boxed<SumCombiner>(TESSERA_TRY(combine<SumCombiner>(weights_, reader, 1.0f, scoring_enabled_)));
  for_each_scored(*scorer, callback);
  return {};
}

Result<void> BooleanWeight::for_each_pruning(Score threshold, const reader::SegmentReader& reader,
                                             PruningCallback callback) const {
  // One positive clause scores as its own weight does (scorer() returns that
  // weight's scorer unwrapped): its own walk may prune, as a term's block-max
  // walk does, where the walk of a boxed scorer below visits every document.
  if (weights_.size() == 1 && weights_.front().first != Occur::MustNot) {
    return weights_.front().second->for_each_pruning(threshold, reader, callback);
  }
  SpecializedScorer scorer = TESSERA_TRY(combine<SumCombiner>(weights_, reader, 1.0f, scoring_enabled_));
  if (auto* terms = std::get_if<TermUnion>(&scorer)) {
    // `terms` points into `scorer` and is moved from only on the branch that returns, so the join
    // further down still finds the vector whole.
    const bool bounded = std::all_of(terms->begin(), terms->end(), [](const TermScorer& t) { return t.supports_block_max(); });
    if (bounded) {
      block_wand_union(std::move(*terms), threshold, callback);
      return {};
    }
  }
  BoxedScorer walked = into_boxed<SumCombiner>(std::move(scorer));
  for_each_pruning_scored(*walked, threshold, callback);
  return {};
}

std::unique_ptr<Query> BooleanQuery::clone_boxed() const {
  std::vector<BooleanClause> copy;
  copy.reserve(subqueries_.size());
  for (const auto& [occur, query] : subqueries_) copy.emplace_back(occur, query->clone_boxed());
  return std::make_unique<BooleanQuery>(std::move(copy));
}

// A query without clauses prints as "BooleanQuery { subqueries: [] }".
void BooleanQuery::debug_to(std::string& out) const {
  out += "BooleanQuery { subqueries: [";
  for (std::size_t i = 0; i < subqueries_.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(";
    out += occur_name(subqueries_[i].first);
    out += ", ";
    subqueries_[i].second->debug_to(out);
    out += ")";
  }
  out += "] }";
}

// The scoring flag goes to each clause's weight as well as to the BooleanWeight, so both levels
// work in the same mode. Clause order is kept, and the first clause that fails ends the build.
Result<BoxedWeight> BooleanQuery::weight(const reader::Searcher& searcher, bool scoring_enabled) const {
  std::vector<std::pair<Occur, BoxedWeight>> weights;
  weights.reserve(subqueries_.size());
  for (const auto& [occur, query] : subqueries_) {
    weights.emplace_back(occur, TESSERA_TRY(query->weight(searcher, scoring_enabled)));
  }
  return std::make_unique<BooleanWeight>(std::move(weights), scoring_enabled);
}

void BooleanQuery::query_terms(QueryTerms& terms) const {
  for (const auto& [occur, query] : subqueries_) query->query_terms(terms);
}

}  // namespace tessera::query
