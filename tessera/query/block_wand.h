// Block-max WAND: top-k pruning over term scorers.
//
// The collector's threshold comes down through for_each_pruning; a block whose
// bound (TermScorer::block_max_score) is strictly below it is stepped over with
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

// Whether block_wand_union is expected to beat the exhaustive union on these
// scorers, judged before either starts. Each pivot that falls on a document
// some of the terms before it lack costs a seek per lagging term, while the
// union reads every term's documents in bulk, window by window. So the pruning
// walk pays where candidates are the documents of one term: two terms (whose
// common documents are merged through the decoded blocks, merge_two), or one
// term whose bound beats the bounds of all the others together, so that once
// the threshold passes their sum only that term's documents are candidates.
// Where several common terms must meet to beat the threshold, pivot after
// pivot misses and the exhaustive union is faster (bench_tessera_query: three
// terms of 1/4, 1/8, 1/16 of the documents, 1.05x its time; four, 1.6x).
// Exhausted scorers do not count.
bool block_wand_pays(const std::vector<TermScorer>& scorers);

}  // namespace tessera::query
