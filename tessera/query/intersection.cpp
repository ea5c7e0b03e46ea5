/*
 * Aligns doc sets on a common document and picks the form of intersection that walks on from
 * there. intersect_scorers() orders the scorers, has go_to_first_doc() move them together, and
 * only then hands them over, because the Intersection constructor moves nothing itself.
 */
#include "tessera/query/intersection.h"

#include "tessera/query/empty_query.h"

namespace tessera::query {

DocId go_to_first_doc(std::span<DocSet* const> docsets) {
  TESSERA_CHECK(!docsets.empty(), "assertion failed: !docsets.is_empty()");
  DocId candidate = 0;
  for (DocSet* d : docsets) candidate = std::max(candidate, d->doc());
  // A set that overshoots raises the candidate and restarts the round, as the sets before it now
  // stand behind. With {3, 8} and {5, 8} the candidate goes from 5 to 8, where both agree.
  while (true) {
    bool all_on_candidate = true;
    for (DocSet* d : docsets) {
      const DocId reached = d->seek(candidate);
      if (reached > candidate) {
        candidate = reached;
        all_on_candidate = false;
        break;
      }
    }
    if (all_on_candidate) return candidate;
  }
}

BoxedScorer intersect_scorers(std::vector<BoxedScorer> scorers) {
  if (scorers.empty()) return std::make_unique<EmptyScorer>();
  if (scorers.size() == 1) return std::move(scorers.front());
  std::stable_sort(scorers.begin(), scorers.end(),
                   [](const BoxedScorer& a, const BoxedScorer& b) { return a->size_hint() < b->size_hint(); });
  std::vector<DocSet*> list;
  for (BoxedScorer& s : scorers) list.push_back(s.get());
  if (go_to_first_doc(list) == END_OF_DOCS) return std::make_unique<EmptyScorer>();

  BoxedScorer first = std::move(scorers[0]);
  BoxedScorer second = std::move(scorers[1]);
  std::vector<BoxedScorer> others;
  for (std::size_t i = 2; i < scorers.size(); ++i) others.push_back(std::move(scorers[i]));
  // Both are tested before either is unwrapped: a term scorer paired with another kind stays
  // boxed.
  if (scorer_as<TermScorer>(*first) && scorer_as<TermScorer>(*second)) {
    return std::make_unique<Intersection<TermScorer, TermScorer>>(std::move(*scorer_into<TermScorer>(std::move(first))),
                                                                  std::move(*scorer_into<TermScorer>(std::move(second))),
                                                                  std::move(others));
  }
  return std::make_unique<Intersection<BoxedScorer, BoxedScorer>>(std::move(first), std::move(second),
                                                                  std::move(others));
}

}  // namespace tessera::query
