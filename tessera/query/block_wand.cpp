#include "tessera/query/block_wand.h"

#include <algorithm>
#include <cstddef>

namespace tessera::query {

void block_wand_single_term(TermScorer& scorer, Score threshold, PruningCallback callback) {
  DocId doc = scorer.doc();
  while (true) {
    // Step over the blocks that cannot beat the threshold, reading skip entries only.
    while (scorer.block_max_score() < threshold) {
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
// their decoded block, far too much to move at every reordering.
struct ScorerWithMax {
  TermScorer* scorer;
  Score max_score;
};

// Moves the pair at `i` down the list until the list is sorted by document
// again (only that pair can be out of place).
void restore_order(std::vector<ScorerWithMax>& list, std::size_t i) {
  while (i + 1 < list.size() && list[i + 1].scorer->doc() < list[i].scorer->doc()) {
    std::swap(list[i], list[i + 1]);
    ++i;
  }
}

// A stable insertion sort: the list holds one entry per clause and is nearly
// sorted already, so this beats a general sort and allocates nothing.
void sort_by_doc(std::vector<ScorerWithMax>& list) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    const ScorerWithMax moving = list[i];
    const DocId d = moving.scorer->doc();
    std::size_t j = i;
    while (j > 0 && list[j - 1].scorer->doc() > d) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = moving;
  }
}

// seek(target). In dense postings the next document is often the target or
// past it, and one step costs less than the search within the block; the step
// is taken only inside the block the skip reader stands on, where it cannot
// pass over a block.
DocId move_to(TermScorer& scorer, DocId target) {
  if (scorer.doc() >= target) return scorer.doc();
  if (scorer.block_is_loaded() && target <= scorer.last_doc_in_block()) {
    const DocId next = scorer.advance();
    if (next >= target) return next;
  }
  return scorer.seek(target);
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
  for (std::size_t i = len; i < list.size(); ++i) target = std::min(target, list[i].scorer->doc());
  list[candidate].scorer->seek(target);
  restore_order(list, candidate);
}

}  // namespace

void block_wand_union(std::vector<TermScorer> scorers, Score threshold, PruningCallback callback) {
  std::vector<ScorerWithMax> list;
  list.reserve(scorers.size());
  for (TermScorer& scorer : scorers) list.push_back(ScorerWithMax{&scorer, scorer.max_score()});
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
    const DocId pivot_doc = list[pivot].scorer->doc();
    if (pivot_doc == END_OF_DOCS) return;
    std::size_t len = pivot + 1;
    while (len < list.size() && list[len].scorer->doc() == pivot_doc) ++len;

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

    // Align the scorers before the pivot on the pivot document.
    bool aligned = true;
    for (std::size_t i = pivot; i-- > 0;) {
      const DocId d = move_to(*list[i].scorer, pivot_doc);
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

    for (std::size_t i = 0; i < len; ++i) list[i].scorer->advance();
    for (std::size_t i = 0; i < list.size();) {
      if (list[i].scorer->doc() == END_OF_DOCS) {
        remove_at(list, i);
      } else {
        ++i;
      }
    }
    sort_by_doc(list);
  }
}

}  // namespace tessera::query
