// Scorer: a document cursor over one segment that also scores the document it
// stands on. Every query's weight builds one per segment; scorers belong to the
// thread that built them.
#pragma once

#include <memory>

#include "tessera/postings/doc_set.h"
#include "tessera/scoring/bm25.h"

namespace tessera::query {

using postings::DocId;
using postings::DocSet;
using scoring::Explanation;
using scoring::Score;

// The document id of an exhausted cursor (the postings' TERMINATED).
inline constexpr DocId END_OF_DOCS = postings::TERMINATED;

class Scorer : public DocSet {
 public:
  // The score of the current document; meaningful only on a real document.
  virtual Score score() = 0;
};

using BoxedScorer = std::unique_ptr<Scorer>;

// The concrete class behind a scorer, when it is `T`: the boolean query uses this
// to recognise term scorers and take them out of their boxes.
template <typename T>
T* scorer_as(Scorer& scorer) {
  return typeid(scorer) == typeid(T) ? static_cast<T*>(&scorer) : nullptr;
}
template <typename T>
std::unique_ptr<T> scorer_into(BoxedScorer scorer) {
  if (!scorer) return nullptr;
  const Scorer& boxed = *scorer;
  if (typeid(boxed) != typeid(T)) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(scorer.release()));
}

}  // namespace tessera::query
