// Block-max WAND: top-k pruning over term scorers.
//
// The collector's threshold comes down through for_each_pruning; a block whose
// bound (TermScorer::block_max_score) does not exceed it is stepped over with
// a shallow seek, reading skip entries only. Every document whose score beats
// the current threshold still reaches the callback, in increasing order, and
// no other: the results equal those of the exhaustive loop.
//
// Callers hand over only scorers that read frequencies over fields with norms
// (TermScorer::supports_block_max): elsewhere the stored maxima bound nothing.
#pragma once

#include <vector>

#include "tessera/query/term_scorer.h"
#include "tessera/query/weight.h"

namespace tessera::query {

// One term: returns when no document left can beat the threshold.
void block_wand_single_term(TermScorer& scorer, Score threshold, PruningCallback callback);

// The sum of several terms' scores; a document's score is the sum, in list
// order, of the scores of the scorers standing on it.
void block_wand_union(std::vector<TermScorer> scorers, Score threshold, PruningCallback callback);

}  // namespace tessera::query
