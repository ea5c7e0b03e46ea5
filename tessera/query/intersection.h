// Intersection: the documents present in every member. The members are ordered
// by ascending size hint at construction; the first (rarest) drives every move,
// the others are only sought, and the first two agree on a candidate before
// any further member is asked.
//
// Three forms share the walk: over boxed scorers, over two term scorers held
// directly (no dispatch on the hot path) with boxed further members, and over
// doc sets of one type held directly (a doc set only, no score; the phrase
// query uses it over its terms' postings).
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "tessera/core/check.h"
#include "tessera/query/scorer.h"
#include "tessera/query/term_scorer.h"

namespace tessera::query {

// Moves every doc set to the smallest document they all hold and returns it
// (END_OF_DOCS when there is none). An empty list stops the program.
DocId go_to_first_doc(std::span<DocSet* const> docsets);

namespace detail {

template <typename T>
auto& member(T& m) {
  if constexpr (requires { *m; m.get(); }) {
    return *m;
  } else {
    return m;
  }
}

// The members and the walk of every form.
template <typename First, typename Second, typename Other>
struct IntersectionMembers {
  First first;
  Second second;
  std::vector<Other> others;

  DocId advance() {
    return advance_admitted([](const auto&) { return true; });
  }

  // advance() over the documents of the first that admit(first) accepts when
  // the first stands on them: the others are not sought for the rest.
  template <typename Admit>
  DocId advance_admitted(Admit admit) {
    DocId candidate = member(first).advance();
    while (true) {
      while (true) {
        if (candidate != END_OF_DOCS && !admit(member(first))) {
          candidate = member(first).advance();
          continue;
        }
        const DocId right = member(second).seek(candidate);
        // The first stands on candidate: seeking it there again is a call
        // that does not move it.
        if (right == candidate) break;
        candidate = member(first).seek(right);
        if (candidate == right && (candidate == END_OF_DOCS || admit(member(first)))) break;
      }
      bool all_on_candidate = true;
      for (Other& other : others) {
        const DocId d = member(other).seek(candidate);
        if (d > candidate) {
          candidate = member(first).seek(d);
          all_on_candidate = false;
          break;
        }
      }
      if (all_on_candidate) return candidate;
    }
  }

  DocId seek(DocId target) {
    member(first).seek(target);
    std::vector<DocSet*> list{&member(first), &member(second)};
    for (Other& other : others) list.push_back(&member(other));
    return go_to_first_doc(list);
  }
};

}  // namespace detail

template <typename First, typename Second>
class Intersection final : public Scorer {
 public:
  Intersection(First first, Second second, std::vector<BoxedScorer> others)
      : m_{std::move(first), std::move(second), std::move(others)} {}

  DocId advance() override { return m_.advance(); }
  DocId seek(DocId target) override { return m_.seek(target); }
  DocId doc() const override { return detail::member(m_.first).doc(); }
  std::uint32_t size_hint() const override { return detail::member(m_.first).size_hint(); }
  // (first + second) + the others' sum, the others added in member order.
  Score score() override {
    Score rest = 0.0f;
    for (BoxedScorer& other : m_.others) rest = rest + other->score();
    const Score pair = detail::member(m_.first).score() + detail::member(m_.second).score();
    return pair + rest;
  }

 private:
  detail::IntersectionMembers<First, Second, BoxedScorer> m_;
};

template <typename D>
class DocSetIntersection final : public DocSet {
 public:
  DocSetIntersection(D first, D second, std::vector<D> others)
      : m_{std::move(first), std::move(second), std::move(others)} {}

  DocId advance() override { return m_.advance(); }
  // advance() passing over the first's documents that admit(first) refuses.
  template <typename Admit>
  DocId advance_admitted(Admit admit) {
    return m_.advance_admitted(admit);
  }
  DocId seek(DocId target) override { return m_.seek(target); }
  DocId doc() const override { return m_.first.doc(); }
  std::uint32_t size_hint() const override { return m_.first.size_hint(); }

  D& first() { return m_.first; }
  D& second() { return m_.second; }
  std::vector<D>& others() { return m_.others; }
  const D& first() const { return m_.first; }
  const D& second() const { return m_.second; }
  const std::vector<D>& others() const { return m_.others; }

 private:
  detail::IntersectionMembers<D, D, D> m_;
};

// The intersection of two or more doc sets of one type, standing on their first
// common document (END_OF_DOCS when none). Fewer than two stops the program.
template <typename D>
DocSetIntersection<D> intersect_doc_sets(std::vector<D> docsets) {
  TESSERA_CHECK(docsets.size() >= 2, "assertion failed: num_docsets >= 2");
  std::stable_sort(docsets.begin(), docsets.end(),
                   [](const D& a, const D& b) { return a.size_hint() < b.size_hint(); });
  std::vector<DocSet*> list;
  for (D& d : docsets) list.push_back(&d);
  go_to_first_doc(list);
  D first = std::move(docsets[0]);
  D second = std::move(docsets[1]);
  std::vector<D> others;
  for (std::size_t i = 2; i < docsets.size(); ++i) others.push_back(std::move(docsets[i]));
  return DocSetIntersection<D>(std::move(first), std::move(second), std::move(others));
}

// The scorer of the Must clauses: none gives an EmptyScorer, one is returned
// unchanged; otherwise the members sorted by size hint (stably), moved to their
// first common document (none left: an EmptyScorer), and held in the term form
// when the first two are term scorers.
BoxedScorer intersect_scorers(std::vector<BoxedScorer> scorers);

}  // namespace tessera::query
