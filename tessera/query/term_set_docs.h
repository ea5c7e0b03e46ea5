// The documents of a set of terms, gathered into one bit per document of a
// segment: what the range and fuzzy queries score with a constant. Each term's
// postings are decoded as document blocks only, never frequencies or positions;
// a document holding several of the terms is set once.
#pragma once

#include <cstdint>

#include "tessera/common/bitset.h"
#include "tessera/core/error.h"
#include "tessera/postings/inverted_index_reader.h"
#include "tessera/termdict/term_streamer.h"

namespace tessera::query {

// Every document of every term `terms` yields from here to its end, deleted
// documents included. A document id at or above max_doc is DataCorruption.
Result<common::BitSet> collect_term_docs(const postings::InvertedIndexReader& inverted_index,
                                         termdict::TermStreamer& terms, std::uint32_t max_doc);

}  // namespace tessera::query
