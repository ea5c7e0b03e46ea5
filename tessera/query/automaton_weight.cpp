/*
 * Both methods rest on one eager pass: scorer() gathers all the matching documents of the segment
 * before it returns, and explain() builds that same scorer just to test one document.
 */
#include "tessera/query/automaton_weight.h"

#include "tessera/query/bitset_doc_set.h"
#include "tessera/query/term_set_docs.h"

namespace tessera::query {

Result<BoxedScorer> AutomatonWeight::scorer(const reader::SegmentReader& reader, Score boost) const {
  const auto inverted_index = TESSERA_TRY(reader.inverted_index_for_field(field_));
  termdict::TermStreamer terms = TESSERA_TRY(inverted_index->terms().search(automaton_));
  common::BitSet docs = TESSERA_TRY(collect_term_docs(*inverted_index, terms, reader.max_doc()));
  return std::make_unique<ConstScorer>(BitSetDocSet(std::move(docs)), boost);
}

Result<Explanation> AutomatonWeight::explain(const reader::SegmentReader& reader, DocId doc) const {
  BoxedScorer scorer = TESSERA_TRY(this->scorer(reader, 1.0f));
  // seek() stops on the first match at or past `doc`, so a different result means `doc` is not in
  // the set.
  if (scorer->seek(doc) != doc) return std::unexpected(TesseraError::invalid_argument("Document does not exist"));
  return Explanation("AutomatonScorer", 1.0f);
}

}  // namespace tessera::query
