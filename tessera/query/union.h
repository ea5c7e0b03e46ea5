// Union: every document that at least one child holds, once each, in ascending
// order, scored by combining the scores of the children holding it.
//
// The children are read window by window rather than merged document by
// document: a refill reads every child forward through the 4096 doc ids from
// the smallest current document, sets each document's bit in a 64-word window
// and folds the child's score into that document's accumulator; the window's
// documents are then handed out by scanning the words for their lowest set bit.
// A document's accumulator is cleared when it is read, so moving on to the next
// window clears nothing; only a seek beyond the window clears all of them.
//
// Children are boxed scorers or term scorers held directly (no dispatch per
// document). Exhausted children leave the list: the last child takes the
// place, so with SumCombiner scores are added in list order as it stands.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "tessera/query/scorer.h"

namespace tessera::query {

// Sums the scores of the children holding a document.
class SumCombiner {
 public:
  template <typename S>
  void update(S& scorer) {
    score_ = score_ + scorer.score();
  }
  void clear() { score_ = 0.0f; }
  Score score() const { return score_; }

 private:
  Score score_ = 0.0f;
};

// Scores nothing: every document scores 1.0 and no child's score is computed.
class NoScoreCombiner {
 public:
  template <typename S>
  void update(S& /*scorer*/) {}
  void clear() {}
  Score score() const { return 1.0f; }
};

inline constexpr std::uint32_t UNION_WINDOW_WORDS = 64;
inline constexpr std::uint32_t UNION_WINDOW_LEN = UNION_WINDOW_WORDS * 64;

template <typename Child, typename Combiner>
class Union final : public Scorer {
 public:
  // Stands on the first document of the children (END_OF_DOCS when none).
  explicit Union(std::vector<Child> children) : children_(std::move(children)) {
    std::erase_if(children_, [](const Child& c) { return child(c).doc() == END_OF_DOCS; });
    words_ = std::make_unique<std::array<std::uint64_t, UNION_WINDOW_WORDS>>();
    if constexpr (kScores) scores_ = std::make_unique<std::array<Combiner, UNION_WINDOW_LEN>>();
    if (refill()) {
      advance();
    } else {
      doc_ = END_OF_DOCS;
    }
  }

  DocId advance() override {
    if (advance_in_window()) return doc_;
    if (!refill()) {
      doc_ = END_OF_DOCS;
      return doc_;
    }
    advance_in_window();
    return doc_;
  }

  DocId seek(DocId target) override {
    if (doc_ >= target) return doc_;
    const DocId gap = target - window_start_;
    if (gap < UNION_WINDOW_LEN) {
      const std::uint32_t new_cursor = gap / 64;
      for (std::uint32_t w = cursor_; w < new_cursor; ++w) (*words_)[w] = 0;
      if constexpr (kScores) {
        for (std::uint32_t i = cursor_ * 64; i < new_cursor * 64; ++i) (*scores_)[i].clear();
      }
      cursor_ = new_cursor;
      DocId d = advance();
      while (d < target) d = advance();
      return d;
    }
    words_->fill(0);
    if constexpr (kScores) {
      for (Combiner& c : *scores_) c.clear();
    }
    for (std::size_t i = 0; i < children_.size();) {
      if (child(children_[i]).doc() < target) child(children_[i]).seek(target);
      if (child(children_[i]).doc() == END_OF_DOCS) {
        remove_child(i);
      } else {
        ++i;
      }
    }
    if (!refill()) {
      doc_ = END_OF_DOCS;
      return doc_;
    }
    return advance();
  }

  DocId doc() const override { return doc_; }
  // The largest hint among the remaining children (not their sum).
  std::uint32_t size_hint() const override {
    std::uint32_t hint = 0;
    for (const Child& c : children_) hint = std::max(hint, child(c).size_hint());
    return hint;
  }
  // Counts each window's bits at once instead of producing the documents.
  std::uint32_t count_all() override {
    if (doc_ == END_OF_DOCS) return 0;
    std::uint32_t n = 1;
    for (std::uint32_t w = cursor_; w < UNION_WINDOW_WORDS; ++w) n += std::popcount((*words_)[w]);
    while (true) {
      words_->fill(0);
      if (!refill()) break;
      for (std::uint64_t word : *words_) n += std::popcount(word);
    }
    cursor_ = UNION_WINDOW_WORDS;
    doc_ = END_OF_DOCS;
    return n;
  }
  Score score() override { return score_; }

 private:
  static constexpr bool kScores = !std::is_empty_v<Combiner>;

  template <typename C>
  static auto& child(C& c) {
    if constexpr (requires { *c; c.get(); }) {
      return *c;
    } else {
      return c;
    }
  }

  void remove_child(std::size_t i) {
    if (i + 1 != children_.size()) children_[i] = std::move(children_.back());
    children_.pop_back();
  }

  // Loads the window that starts at the smallest current document.
  bool refill() {
    if (children_.empty()) return false;
    DocId min_doc = END_OF_DOCS;
    for (const Child& c : children_) min_doc = std::min(min_doc, child(c).doc());
    window_start_ = min_doc;
    cursor_ = 0;
    doc_ = min_doc;
    const DocId horizon = min_doc + UNION_WINDOW_LEN;
    for (std::size_t i = 0; i < children_.size();) {
      auto& c = child(children_[i]);
      DocId d = c.doc();
      while (d < horizon) {
        const std::uint32_t delta = d - min_doc;
        (*words_)[delta / 64] |= std::uint64_t{1} << (delta % 64);
        if constexpr (kScores) (*scores_)[delta].update(c);
        d = c.advance();
      }
      if (d == END_OF_DOCS) {
        remove_child(i);
      } else {
        ++i;
      }
    }
    return true;
  }

  // The next document of the loaded window, if any is left.
  bool advance_in_window() {
    while (cursor_ < UNION_WINDOW_WORDS) {
      std::uint64_t& word = (*words_)[cursor_];
      if (word != 0) {
        const auto bit = static_cast<std::uint32_t>(std::countr_zero(word));
        word &= word - 1;
        const std::uint32_t delta = cursor_ * 64 + bit;
        doc_ = window_start_ + delta;
        if constexpr (kScores) {
          score_ = (*scores_)[delta].score();
          (*scores_)[delta].clear();
        } else {
          score_ = Combiner().score();
        }
        return true;
      }
      ++cursor_;
    }
    return false;
  }

  std::vector<Child> children_;
  std::unique_ptr<std::array<std::uint64_t, UNION_WINDOW_WORDS>> words_;
  std::unique_ptr<std::array<Combiner, UNION_WINDOW_LEN>> scores_;
  std::uint32_t cursor_ = UNION_WINDOW_WORDS;
  DocId window_start_ = 0;
  DocId doc_ = 0;
  Score score_ = 0.0f;
};

}  // namespace tessera::query
