// Doc-set combinators over fixed lists: bit sets, intersections, exclusion,
// required-optional and the windowed union.
#include <gtest/gtest.h>

#include "tessera/query/bitset_doc_set.h"
#include "tessera/query/empty_query.h"
#include "tessera/query/exclude.h"
#include "tessera/query/intersection.h"
#include "tessera/query/union.h"
#include "tests/support/vec_scorer.h"

namespace tessera::query {
namespace {

using testing::VecScorer;

// Reading begins at s.doc() because a cursor already stands on its first document once built. A
// cursor that has been moved yields only its current document and what follows, and it is left at
// END_OF_DOCS.
std::vector<DocId> drain(DocSet& s) {
  std::vector<DocId> docs;
  for (DocId d = s.doc(); d != END_OF_DOCS; d = s.advance()) docs.push_back(d);
  return docs;
}

BoxedScorer vec(std::vector<DocId> docs, std::vector<Score> scores = {}) {
  return std::make_unique<VecScorer>(std::move(docs), std::move(scores));
}

// Each scorer is moved in, since a BoxedScorer made by make_unique cannot be copied out of a
// braced list. The comma fold pushes left to right, so the vector keeps clause order, which the
// tie case of the score test depends on.
template <typename... S>
std::vector<BoxedScorer> list(S... s) {
  std::vector<BoxedScorer> out;
  (out.push_back(std::move(s)), ...);
  return out;
}

common::BitSet bits(std::uint32_t max, std::vector<std::uint32_t> set) {
  common::BitSet b = common::BitSet::with_max(max);
  for (std::uint32_t v : set) b.insert(v);
  return b;
}

TEST(BitSetDocSet, WalksAndSeeks) {
  // 63 and 64 lie on either side of a multiple of 64, and no value falls in 128 to 191, so the
  // walk has to cross both a boundary and an empty stretch.
  BitSetDocSet walk(bits(256, {0, 63, 64, 200}));
  EXPECT_EQ(drain(walk), (std::vector<DocId>{0, 63, 64, 200}));
  // The hint is the number of set bits, not what remains: it is still 4 after the walk has ended.
  EXPECT_EQ(walk.size_hint(), 4u);

  BitSetDocSet s(bits(256, {0, 63, 64, 200}));
  EXPECT_EQ(s.seek(0), 0u);
  EXPECT_EQ(s.seek(65), 200u);
  EXPECT_EQ(s.size_hint(), 4u);
  // 256 is the max the set was built with, one past its largest possible value, so seeking there
  // ends the cursor.
  EXPECT_EQ(s.seek(256), END_OF_DOCS);
  BitSetDocSet in_word(bits(256, {3, 9, 70}));
  // From 3, the target 5 is not set and the next set bit is 9. The following seek(4) lies behind 9
  // and leaves the cursor there.
  EXPECT_EQ(in_word.seek(5), 9u);
  EXPECT_EQ(in_word.seek(4), 9u);
  EXPECT_EQ(in_word.seek(1000), END_OF_DOCS);

  // With no bit set, or with a max of 0, the cursor must already be at the end when built, before
  // any advance.
  BitSetDocSet none(bits(100, {}));
  EXPECT_EQ(none.doc(), END_OF_DOCS);
  BitSetDocSet zero(common::BitSet::with_max(0));
  EXPECT_EQ(zero.doc(), END_OF_DOCS);
  ConstScorer c(BitSetDocSet(bits(10, {2, 7})), 1.0f);
  EXPECT_EQ(c.score(), 1.0f);
  EXPECT_EQ(c.count_all(), 2u);
}

TEST(Intersection, RuleAndWalk) {
  // One empty member, or no common document: an empty scorer.
  EXPECT_NE(scorer_as<EmptyScorer>(*intersect_scorers(list(vec({1, 2}), vec({})))), nullptr);
  // Both members hold documents but share none, so the emptiness shows only once the first common
  // document has been looked for.
  EXPECT_NE(scorer_as<EmptyScorer>(*intersect_scorers(list(vec({1, 3}), vec({2, 4})))), nullptr);
  EXPECT_NE(scorer_as<EmptyScorer>(*intersect_scorers({})), nullptr);
  // One member comes back unchanged.
  BoxedScorer single = vec({5});
  // The address is taken before the move, which leaves single null. Equal addresses then show that
  // the same object comes back without a wrapper.
  Scorer* raw = single.get();
  EXPECT_EQ(intersect_scorers(list(std::move(single))).get(), raw);

  // The third member skips 4, which the first two share.
  BoxedScorer three = intersect_scorers(list(vec({1, 2, 4, 6, 8, 9}), vec({2, 4, 6, 9}), vec({0, 2, 6, 7, 9, 10})));
  EXPECT_EQ(drain(*three), (std::vector<DocId>{2, 6, 9}));
  BoxedScorer sought = intersect_scorers(list(vec({1, 2, 4, 6, 8, 9}), vec({2, 4, 6, 9})));
  EXPECT_EQ(sought->seek(6), 6u);
  // 7 is in neither list and 8 only in the first, so both members meet at 9. The next target, 3,
  // is behind 9 and moves nothing.
  EXPECT_EQ(sought->seek(7), 9u);
  EXPECT_EQ(sought->seek(3), 9u);
  EXPECT_EQ(sought->seek(10), END_OF_DOCS);
}

TEST(Intersection, ScoreIsFirstPlusSecondThenTheRest) {
  // Size hints put the members in the order (a, b, c): hints 1, 2, 3.
  const float a = 1e8f, b = -1e8f, c = 1.0f;
  BoxedScorer s = intersect_scorers(list(vec({4, 5, 6}, {c, c, c}), vec({5}, {a}), vec({5, 6}, {b, b})));
  ASSERT_EQ(s->doc(), 5u);
  // The smallest member hint bounds the intersection, here the 1 of the list holding only document
  // 5.
  EXPECT_EQ(s->size_hint(), 1u);
  EXPECT_EQ(s->score(), (a + b) + (0.0f + c));
  EXPECT_NE(s->score(), a + (b + c));
  // Equal hints keep clause order: the first clause is the first member.
  BoxedScorer tie = intersect_scorers(list(vec({3}, {a}), vec({3}, {b}), vec({3}, {c})));
  // All three hints are 1. An order that added c before b would give (a + c) + b = 0 instead of 1,
  // so this fails if ties are reordered.
  EXPECT_EQ(tie->score(), (a + b) + c);
}

TEST(Intersection, OfDocSetsOfOneType) {
  std::vector<VecScorer> sets;
  sets.emplace_back(std::vector<DocId>{1, 3, 5, 7, 9});
  sets.emplace_back(std::vector<DocId>{3, 7, 8});
  auto both = intersect_doc_sets(std::move(sets));
  EXPECT_EQ(drain(both), (std::vector<DocId>{3, 7}));
  std::vector<VecScorer> apart;
  apart.emplace_back(std::vector<DocId>{1});
  apart.emplace_back(std::vector<DocId>{2});
  // Lists without a common document give a cursor that starts at the end, here as a plain value
  // rather than an EmptyScorer.
  EXPECT_EQ(intersect_doc_sets(std::move(apart)).doc(), END_OF_DOCS);
  std::vector<VecScorer> one;
  one.emplace_back(std::vector<DocId>{1});
  // Unlike intersect_scorers, which hands a single member back, this form requires at least two
  // sets and aborts otherwise. The death test runs the statement in a child process.
  EXPECT_DEATH((void)intersect_doc_sets(std::move(one)), "num_docsets >= 2");
}

// The admitted walk gives the plain walk's documents that the filter accepts
// on the first (rarest) member, also where the filter refuses the document
// the first reaches by a seek, and where it refuses everything.
TEST(Intersection, AdmittedWalkFiltersOnTheFirst) {
  // The three lists share 2, 4, 8, 9, 12, 15, 16 and 20. With 10 documents against 16 and 13, rare
  // is the one that must end up as first().
  const std::vector<DocId> rare{1, 2, 4, 6, 8, 9, 12, 15, 16, 20};
  const std::vector<DocId> common{0, 2, 3, 4, 5, 8, 9, 10, 12, 13, 15, 16, 17, 19, 20, 21};
  const std::vector<DocId> third{2, 4, 8, 9, 11, 12, 14, 15, 16, 18, 20, 22, 24};
  const auto make = [&] {
    // The sets go in with the rarest in the middle, so first() is right only if the intersection
    // orders its members by size.
    std::vector<VecScorer> sets;
    sets.emplace_back(common);
    sets.emplace_back(rare);
    sets.emplace_back(third);
    return intersect_doc_sets(std::move(sets));
  };
  // The expected lists leave out 2 even where the filter accepts it: the walk already stands on 2,
  // and advance_admitted moves before it tests. The even filter, for example, drops 9 and 15 and
  // leaves 4, 8, 12, 16, 20.
  struct Case {
    bool (*admit)(DocId);
    std::vector<DocId> docs;
  } cases[] = {
      {[](DocId) { return true; }, {4, 8, 9, 12, 15, 16, 20}},
      {[](DocId d) { return d % 2 == 0; }, {4, 8, 12, 16, 20}},
      {[](DocId d) { return d > 12; }, {15, 16, 20}},
      {[](DocId) { return false; }, {}},
  };
  for (const Case& c : cases) {
    auto walk = make();
    ASSERT_EQ(walk.doc(), 2u);  // the first common document, as built
    std::vector<DocId> docs;
    for (DocId d = walk.advance_admitted([&](const VecScorer& first) { return c.admit(first.doc()); });
         d != END_OF_DOCS; d = walk.advance_admitted([&](const VecScorer& first) { return c.admit(first.doc()); })) {
      // On return every member must stand on d, not just the first, because a caller may read the
      // others' positions or scores straight away.
      EXPECT_TRUE(c.admit(walk.first().doc()));
      EXPECT_EQ(walk.second().doc(), d);
      EXPECT_EQ(walk.others()[0].doc(), d);
      docs.push_back(d);
    }
    EXPECT_EQ(docs, c.docs);
  }
}

TEST(Exclude, SkipsExcludedDocuments) {
  // 1 and 2 are both excluded, so construction itself has to move on to 3; later 5 is skipped and
  // 8 follows.
  Exclude leading(vec({1, 2, 3, 5, 8}), vec({1, 2, 5}));
  EXPECT_EQ(leading.doc(), 3u);
  EXPECT_EQ(drain(leading), (std::vector<DocId>{3, 8}));
  Exclude nothing(vec({1, 2}), vec({}));
  EXPECT_EQ(drain(nothing), (std::vector<DocId>{1, 2}));
  Exclude exhausted(vec({}), vec({1}));
  EXPECT_EQ(exhausted.doc(), END_OF_DOCS);
  Exclude sought(vec({1, 4, 6, 7, 9}), vec({6, 7}));
  // The seek reaches 6, which is excluded, as is 7, so it continues to 9. A seek needs the same
  // exclusion check as an advance.
  EXPECT_EQ(sought.seek(5), 9u);
  // The hint stays at 5, the length of the including list; neither excluded nor passed documents
  // are subtracted.
  EXPECT_EQ(sought.size_hint(), 5u);
}

TEST(RequiredOptional, AddsTheOptionalScoreOnTheSameDocument) {
  auto optional = std::make_unique<VecScorer>(std::vector<DocId>{2, 9}, std::vector<Score>{10.0f, 20.0f});
  // The raw pointer is kept to watch the optional scorer after its ownership moves into s, so it
  // is valid only while s lives.
  VecScorer* opt = optional.get();
  RequiredOptionalScorer s(vec({1, 2, 5, 9}, {1.0f, 2.0f, 3.0f, 4.0f}), std::move(optional));
  EXPECT_EQ(s.score(), 1.0f);  // optional on 2: beyond, not moved
  EXPECT_EQ(opt->advances(), 0u);
  EXPECT_EQ(s.advance(), 2u);
  EXPECT_EQ(s.score(), 12.0f);
  EXPECT_EQ(s.score(), 12.0f);  // cached: the optional scorer is not asked again
  // The optional scorer began on 2, so scoring document 2 as 2 + 10 took no move.
  EXPECT_EQ(opt->advances(), 0u);
  EXPECT_EQ(s.advance(), 5u);
  // The optional list has no 5, so the required score stands alone. On 9 both match again, giving
  // 4 + 20 = 24.
  EXPECT_EQ(s.score(), 3.0f);
  EXPECT_EQ(s.seek(9), 9u);
  EXPECT_EQ(s.score(), 24.0f);
  EXPECT_EQ(s.advance(), END_OF_DOCS);
}

template <typename Combiner>
Union<BoxedScorer, Combiner> make_union(std::vector<BoxedScorer> children) {
  return Union<BoxedScorer, Combiner>(std::move(children));
}

TEST(Union, WindowsStartAtTheSmallestDocument) {
  // The second child's two documents, 4095 and 4096, straddle a multiple of 4096, and the children
  // interleave. Each document must appear once, in order, with its own score.
  auto u = make_union<SumCombiner>(list(vec({0, 5000}, {1.0f, 2.0f}), vec({4095, 4096}, {3.0f, 4.0f})));
  std::vector<std::pair<DocId, Score>> seen;
  for (DocId d = u.doc(); d != END_OF_DOCS; d = u.advance()) seen.emplace_back(d, u.score());
  EXPECT_EQ(seen, (std::vector<std::pair<DocId, Score>>{{0, 1.0f}, {4095, 3.0f}, {4096, 4.0f}, {5000, 2.0f}}));
}

TEST(Union, CombinersAndCounts) {
  auto sum = make_union<SumCombiner>(list(vec({1, 3, 7}, {1.0f, 2.0f, 4.0f}), vec({3, 8}, {0.5f, 1.0f})));
  // Children read to their end leave the union; the hint is the largest remaining.
  EXPECT_EQ(sum.size_hint(), 0u);
  auto hinted = make_union<SumCombiner>(list(vec({1, 10000}), vec({5, 6, 20000})));
  // 1, 5 and 6 have already been read from the children, yet 20000 keeps the second child in the
  // union. Its hint counts the whole list, hence 3 and not 1.
  EXPECT_EQ(hinted.size_hint(), 3u);
  EXPECT_EQ(sum.seek(3), 3u);
  EXPECT_EQ(sum.score(), 2.5f);
  auto none = make_union<NoScoreCombiner>(list(vec({1, 3, 7}), vec({3, 8})));
  EXPECT_EQ(none.seek(3), 3u);
  // Two children match document 3, but without scoring the result is a constant 1, not a sum.
  EXPECT_EQ(none.score(), 1.0f);

  auto fresh = make_union<SumCombiner>(list(vec({1, 3, 7, 9000}), vec({3, 8, 9000, 20000})));
  // 3 and 9000 occur in both children and count once, leaving 1, 3, 7, 8, 9000 and 20000. After
  // one advance, below, the count starts at 3 and gives 5.
  EXPECT_EQ(fresh.count_all(), 6u);
  EXPECT_EQ(fresh.doc(), END_OF_DOCS);
  auto later = make_union<NoScoreCombiner>(list(vec({1, 3, 7, 9000}), vec({3, 8, 9000, 20000})));
  later.advance();
  EXPECT_EQ(later.count_all(), 5u);
  auto empty = make_union<SumCombiner>(list(vec({}), vec({})));
  EXPECT_EQ(empty.doc(), END_OF_DOCS);
  EXPECT_EQ(empty.count_all(), 0u);
}

TEST(Union, Seeks) {
  // Inside the window: the skipped documents' scores do not leak into later ones.
  auto near = make_union<SumCombiner>(list(vec({1, 10, 20}, {1.0f, 2.0f, 3.0f}), vec({10, 15}, {5.0f, 7.0f})));
  EXPECT_EQ(near.seek(12), 15u);
  EXPECT_EQ(near.score(), 7.0f);
  // A target behind the current document leaves the union on 15.
  EXPECT_EQ(near.seek(3), 15u);
  EXPECT_EQ(near.advance(), 20u);
  EXPECT_EQ(near.score(), 3.0f);
  // Beyond the window: children behind go straight to the target; one with
  // nothing left there leaves the union.
  auto far = make_union<SumCombiner>(list(vec({1, 9000, 9001}, {1.0f, 2.0f, 3.0f}), vec({2, 50}, {1.0f, 1.0f}),
                                          vec({3, 9001}, {10.0f, 10.0f})));
  // The second child ends at 50 and drops out. The other two meet at 9001 with 3 + 10 = 13, and
  // nothing from the skipped 9000 is added.
  EXPECT_EQ(far.seek(9001), 9001u);
  EXPECT_EQ(far.score(), 13.0f);
  EXPECT_EQ(far.advance(), END_OF_DOCS);
}

}  // namespace
}  // namespace tessera::query
