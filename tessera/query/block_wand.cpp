#include "tessera/query/block_wand.h"

#include <algorithm>
#include <cstddef>

namespace tessera::query {

void block_wand_single_term(TermScorer& scorer, Score threshold, PruningCallback callback) {
  DocId doc = scorer.doc();
  while (true) {
    // Step over the blocks that cannot beat the threshold, reading skip entries
    // only: a block whose bound equals it holds no document scoring above it.
    while (!(scorer.block_max_score() > threshold)) {
      const DocId last = scorer.last_doc_in_block();
      if (last == END_OF_DOCS) return;
      doc = last + 1;
      scorer.shallow_seek(doc);
    }
    doc = scorer.seek(doc);
    if (doc == END_OF_DOCS) return;
    while (true) {
      const Score s = scorer.score();
      if (s > threshold) threshold = callback(doc, s);
      if (doc == scorer.last_doc_in_block()) break;
      doc = scorer.advance();
      if (doc == END_OF_DOCS) return;
    }
    doc = doc + 1;
    scorer.shallow_seek(doc);
  }
}

namespace {

// The list holds pointers into the scorers' own storage: term scorers carry
// their decoded block, far too much to move at every reordering. Each pair
// keeps its scorer's current document beside it, refreshed at every move, so
// that ordering and pivot searches read the list alone.
struct ScorerWithMax {
  TermScorer* scorer;
  Score max_score;
  DocId doc;
};

// Moves the pair at `i` down the list until the list is sorted by document
// again (only that pair can be out of place).
void restore_order(std::vector<ScorerWithMax>& list, std::size_t i) {
  while (i + 1 < list.size() && list[i + 1].doc < list[i].doc) {
    std::swap(list[i], list[i + 1]);
    ++i;
  }
}

// A stable insertion sort: the list holds one entry per clause and is nearly
// sorted already, so this beats a general sort and allocates nothing.
void sort_by_doc(std::vector<ScorerWithMax>& list) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    const ScorerWithMax moving = list[i];
    std::size_t j = i;
    while (j > 0 && list[j - 1].doc > moving.doc) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = moving;
  }
}

// Documents a scorer steps through before it seeks: in dense postings the
// target is mostly a few documents ahead, and a step costs less than the
// search within the block.
constexpr int MOVE_STEPS = 8;

// seek(target). The steps are taken only inside the block the skip reader
// stands on, where they cannot pass over a block; they end where the seek
// would, on the first document at or past the target.
DocId move_to(TermScorer& scorer, DocId target) {
  if (scorer.doc() >= target) return scorer.doc();
  if (scorer.block_is_loaded() && target <= scorer.last_doc_in_block()) {
    for (int i = 0; i < MOVE_STEPS; ++i) {
      const DocId next = scorer.advance();
      if (next >= target) return next;
    }
  }
  return scorer.seek(target);
}

// Two scorers, once neither alone can beat the threshold: only the documents
// both hold can. From `da` and `db`, both blocks loaded, the two are merged
// through their decoded blocks up to `end`, the last document of the shorter
// of the two blocks whose bound beat the threshold (below END_OF_DOCS): one
// step of the scorer behind at a time, without the seeks and list updates of
// the pivot loop. Returns once either passes `end`.
Score merge_two(TermScorer& a, TermScorer& b, DocId& da, DocId& db, DocId end, Score threshold,
                PruningCallback callback) {
  while (true) {
    if (da == db) {
      if (da > end) break;
      const Score score = a.score() + b.score();
      if (score > threshold) threshold = callback(da, score);
      da = a.advance();
      db = b.advance();
      continue;
    }
    const bool a_behind = da < db;
    if ((a_behind ? db : da) > end) break;
    TermScorer* behind = a_behind ? &a : &b;
    const DocId d = behind->advance();
    da = a_behind ? d : da;
    db = a_behind ? db : d;
  }
  return threshold;
}

void remove_at(std::vector<ScorerWithMax>& list, std::size_t i) {
  if (i + 1 != list.size()) list[i] = list.back();
  list.pop_back();
}

// The block bound of the first `len` pairs was too low: move one scorer past
// the shortest of their blocks, or to the next document of the pairs behind.
void advance_one(std::vector<ScorerWithMax>& list, std::size_t len) {
  std::size_t candidate = len - 1;
  DocId target = list[candidate].scorer->last_doc_in_block();
  for (std::size_t i = len - 1; i-- > 0;) {
    target = std::min(target, list[i].scorer->last_doc_in_block());
    if (list[i].max_score > list[candidate].max_score) candidate = i;
  }
  if (target != END_OF_DOCS) target = target + 1;
  for (std::size_t i = len; i < list.size(); ++i) target = std::min(target, list[i].doc);
  list[candidate].doc = list[candidate].scorer->seek(target);
  restore_order(list, candidate);
}

}  // namespace

void block_wand_union(std::vector<TermScorer> scorers, Score threshold, PruningCallback callback) {
  std::vector<ScorerWithMax> list;
  list.reserve(scorers.size());
  for (TermScorer& scorer : scorers) list.push_back(ScorerWithMax{&scorer, scorer.max_score(), scorer.doc()});
  sort_by_doc(list);

  while (true) {
    // The pivot: the first pair at which the running sum of maxima beats the threshold.
    Score sum = 0.0f;
    std::size_t pivot = list.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
      sum = sum + list[i].max_score;
      if (sum > threshold) {
        pivot = i;
        break;
      }
    }
    if (pivot == list.size()) return;
    const DocId pivot_doc = list[pivot].doc;
    if (pivot_doc == END_OF_DOCS) return;
    std::size_t len = pivot + 1;
    while (len < list.size() && list[len].doc == pivot_doc) ++len;

    // The block bound at the pivot document.
    Score bound = 0.0f;
    for (std::size_t i = 0; i < len; ++i) {
      list[i].scorer->shallow_seek(pivot_doc);
      bound = bound + list[i].scorer->block_max_score();
    }
    if (bound <= threshold) {
      advance_one(list, len);
      continue;
    }

    if (list.size() == 2 && pivot == 1 && !(list[0].max_score > threshold) && !(list[1].max_score > threshold)) {
      TermScorer& a = *list[0].scorer;
      TermScorer& b = *list[1].scorer;
      // The partial last blocks end on END_OF_DOCS, where the merge must stop too.
      const DocId end = std::min({a.last_doc_in_block(), b.last_doc_in_block(), END_OF_DOCS - 1});
      DocId da = move_to(a, pivot_doc);
      list[0].doc = da;
      // Otherwise the alignment below goes on from where `a` stands.
      if (a.block_is_loaded() && b.block_is_loaded()) {
        DocId db = pivot_doc;
        threshold = merge_two(a, b, da, db, end, threshold, callback);
        list[0].doc = da;
        list[1].doc = db;
        sort_by_doc(list);
        continue;
      }
    }

    // Align the scorers before the pivot on the pivot document.
    bool aligned = true;
    for (std::size_t i = pivot; i-- > 0;) {
      const DocId d = move_to(*list[i].scorer, pivot_doc);
      list[i].doc = d;
      if (d > pivot_doc) {
        if (d == END_OF_DOCS) remove_at(list, i);
        restore_order(list, i);
        aligned = false;
        break;
      }
    }
    if (!aligned) continue;

    Score score = 0.0f;
    for (std::size_t i = 0; i < len; ++i) score = score + list[i].scorer->score();
    if (score > threshold) threshold = callback(pivot_doc, score);

    for (std::size_t i = 0; i < len; ++i) list[i].doc = list[i].scorer->advance();
    for (std::size_t i = 0; i < list.size();) {
      if (list[i].doc == END_OF_DOCS) {
        remove_at(list, i);
      } else {
        ++i;
      }
    }
    sort_by_doc(list);
  }
}

}  // namespace tessera::query
