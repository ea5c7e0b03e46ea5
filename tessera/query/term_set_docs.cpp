/*
 * Unites the postings of a stream of terms in one bit set, draining each term's blocks before
 * moving to the next term.
 */
#include "tessera/query/term_set_docs.h"

#include <fmt/format.h>

namespace tessera::query {

Result<common::BitSet> collect_term_docs(const postings::InvertedIndexReader& inverted_index,
                                         termdict::TermStreamer& terms, std::uint32_t max_doc) {
  common::BitSet docs = common::BitSet::with_max(max_doc);
  while (TESSERA_TRY(terms.advance())) {
    const termdict::TermInfo term_info = TESSERA_TRY(terms.value());
    postings::BlockSegmentPostings block =
        TESSERA_TRY(inverted_index.read_block_postings(term_info, schema::IndexRecordOption::Basic));
    // The ids are fetched again after each advance(); an empty block ends the term.
    for (auto ids = block.docs(); !ids.empty(); block.advance(), ids = block.docs()) {
      for (const postings::DocId doc : ids) {
        // With max_doc 10, id 9 is set and id 10 ends the call, dropping the bits gathered so far.
        if (doc >= max_doc) {
          return std::unexpected(TesseraError::data_corruption(
              fmt::format("document {} in the postings of a segment of {} documents", doc, max_doc)));
        }
        docs.insert(doc);
      }
    }
  }
  return docs;
}

}  // namespace tessera::query
