// Boost, all and empty queries over real segments.
#include <limits>

#include <gtest/gtest.h>

#include "tessera/collector/top_score_collector.h"
#include "tessera/query/all_query.h"
#include "tessera/query/boost_query.h"
#include "tessera/query/empty_query.h"
#include "tessera/query/term_query.h"
#include "tests/support/segment_fixture.h"
#include "tests/tessera/query/body_term.h"

namespace tessera::query {
namespace {

using namespace testing;
using collector::TopScoreCollector;

// Boost, all and empty queries run over two small segments, the first with deletions, and are
// checked through counts, ranked hits and explanations. SetUp leaves four live documents, and the
// expected addresses below are pairs of segment and document id within it. Debug forms and the
// bare AllScorer need no index and are tested without the fixture.
struct Fixture : ::testing::Test {
  TestIndex t;
  void SetUp() override {
    // Ids 1 and 2 are deleted, so 0 and 3 stay live here. Remaining ids are not renumbered, which
    // is why address {0, 3} appears in the results.
    auto first = delete_docs(
        *t.index, write_segment(*t.index, {{{kBody, "a b"}}, {{kBody, "a"}}, {{kBody, "c"}}, {{kBody, "a a c"}}}), {1, 2},
        2);
    auto second = write_segment(*t.index, {{{kBody, "b"}}, {{kBody, "a c"}}});
    commit(*t.index, {first, second}, 2);
  }
};

TEST(SimpleQueries, DebugForms) {
  EXPECT_EQ(Boost(std::make_unique<AllQuery>(), 2.0f).debug(), "Boost(query=AllQuery, boost=2)");
  EXPECT_EQ(Boost(std::make_unique<EmptyQuery>(), 1.5f).debug(), "Boost(query=EmptyQuery, boost=1.5)");
  // The float nearest to 1e20 is really 100000002004087734272, so the expected text shows the
  // shortest digits that identify the float, padded with zeros and without an exponent. The clone
  // must keep both the inner query and the boost.
  EXPECT_EQ(Boost(std::make_unique<AllQuery>(), 1e20f).clone_boxed()->debug(),
            "Boost(query=AllQuery, boost=100000000000000000000)");
  for (const auto& [boost, text] : std::vector<std::pair<float, std::string>>{
           {0.1f, "0.1"}, {-2.5f, "-2.5"}, {0.00012f, "0.00012"}, {123.25f, "123.25"}, {0.0f, "0"}, {3e-7f, "0.0000003"}}) {
    EXPECT_EQ(format_boost(boost), text);
  }
}

TEST_F(Fixture, AllQueryCountsLiveDocumentsAndRanksByAddress) {
  const auto searcher = TestSearcher::open(t);
  EXPECT_EQ(AllQuery().count(*searcher), 4u);
  auto hits = searcher->search(AllQuery(), TopScoreCollector::with_limit(3));
  ASSERT_TRUE(hits.has_value());
  // The scores tie at 1.0, so the address decides the order; the limit of 3 cuts off the fourth
  // live document, {1, 1}.
  EXPECT_EQ(*hits, (TopScoreCollector::Fruit{{1.0f, {0, 0}}, {1.0f, {0, 3}}, {1.0f, {1, 0}}}));
  // A deleted document below max_doc is still explained.
  auto deleted = AllQuery().explain(*searcher, reader::DocAddress{0, 1});
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->description(), "AllQuery");
  EXPECT_EQ(deleted->value(), 1.0f);
  // The second segment has ids 0 and 1, so 2 is the first id past its end.
  EXPECT_EQ(*AllQuery().explain(*searcher, reader::DocAddress{1, 2}).error().text(), "Document #(2) does not match");
}

// The pruning walk offers documents in order while 1.0 beats the threshold the
// callback returns, and stops once it does not.
TEST_F(Fixture, AllWeightPruningStopsWhenTheThresholdReachesItsScore) {
  const auto searcher = TestSearcher::open(t);
  const reader::SegmentReader& segment = searcher->segment_reader(0);
  struct Case {
    Score start;
    std::vector<Score> returned;  // by the callback, call after call
    // Deleted ids 1 and 2 are expected in the full walk, because the weight itself does not filter
    // deletions. The comparison is strict: a starting threshold of 1.0 already equals the score,
    // so nothing is offered.
    std::vector<DocId> offered;
  };
  const std::vector<Case> cases = {
      {std::numeric_limits<Score>::lowest(), {0.5f, 0.5f, 0.5f, 0.5f}, {0, 1, 2, 3}},  // the whole segment
      {std::numeric_limits<Score>::lowest(), {0.5f, 1.0f}, {0, 1}},                     // stops at 1.0
      {std::numeric_limits<Score>::lowest(), {2.0f}, {0}},
      {1.0f, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<DocId> offered;
    ASSERT_TRUE(AllWeight()
                    .for_each_pruning(c.start, segment,
                                      [&](DocId doc, Score score) {
                                        EXPECT_EQ(score, 1.0f);
                                        offered.push_back(doc);
                                        // The nth call returns the nth listed threshold. A call
                                        // beyond the list makes at() throw, so a walk that goes on
                                        // too long cannot pass unnoticed.
                                        return c.returned.at(offered.size() - 1);
                                      })
                    .has_value());
    EXPECT_EQ(offered, c.offered) << "start " << c.start;
  }
  // Through the collector: the first live documents, deleted ones skipped.
  auto hits = searcher->search(AllQuery(), TopScoreCollector::with_limit(1));
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(*hits, (TopScoreCollector::Fruit{{1.0f, {0, 0}}}));
}

TEST(AllScorer, SegmentWithoutDocumentsIsExhausted) {
  // With no documents there is no first one to stand on, so the scorer starts out exhausted.
  AllScorer none(0, 1.0f);
  EXPECT_EQ(none.doc(), END_OF_DOCS);
  EXPECT_EQ(none.count_all(), 0u);
  AllScorer three(3, 2.0f);
  EXPECT_EQ(three.score(), 2.0f);
  EXPECT_EQ(three.advance(), 1u);
  // Counting starts at the current document: after the advance to 1, documents 1 and 2 remain. It
  // also uses the scorer up, as the next check shows.
  EXPECT_EQ(three.count_all(), 2u);
  EXPECT_EQ(three.doc(), END_OF_DOCS);
}

TEST_F(Fixture, EmptyQueryMatchesNothing) {
  const auto searcher = TestSearcher::open(t);
  EXPECT_EQ(EmptyQuery().count(*searcher), 0u);
  auto hits = searcher->search(EmptyQuery(), TopScoreCollector::with_limit(3));
  ASSERT_TRUE(hits.has_value());
  EXPECT_TRUE(hits->empty());
  // Even a live document gets the error, since this query matches none.
  EXPECT_EQ(*EmptyQuery().explain(*searcher, reader::DocAddress{0, 0}).error().text(), "Document #(0) does not match");
  TestIndex no_segments;
  EXPECT_EQ(EmptyQuery().count(*TestSearcher::open(no_segments)), 0u);
}

TEST_F(Fixture, BoostsMultiplyAndExplain) {
  const auto searcher = TestSearcher::open(t);
  auto plain = searcher->search(*body_term("a"), TopScoreCollector::with_limit(10));
  // Nested boosts multiply: 2 times 3 gives the factor 6 expected below.
  const Boost nested(std::make_unique<Boost>(body_term("a"), 2.0f), 3.0f);
  auto boosted = searcher->search(nested, TopScoreCollector::with_limit(10));
  ASSERT_TRUE(plain.has_value() && boosted.has_value());
  ASSERT_EQ(plain->size(), boosted->size());
  // Multiplying by a positive constant keeps the ranking, so hits can be compared position by
  // position.
  for (std::size_t i = 0; i < plain->size(); ++i) {
    EXPECT_EQ((*boosted)[i].address, (*plain)[i].address);
    EXPECT_EQ((*boosted)[i].score, 6.0f * (*plain)[i].score);
  }
  // A boost changes scores, not matches, so the counts agree.
  EXPECT_EQ(*nested.count(*searcher), *body_term("a")->count(*searcher));

  auto explanation = Boost(body_term("a"), 2.0f).explain(*searcher, plain->front().address);
  ASSERT_TRUE(explanation.has_value());
  EXPECT_EQ(explanation->description(), "Boost x2 of ...");
  EXPECT_EQ(explanation->value(), 2.0f * plain->front().score);
  // The single detail is the inner query's explanation, holding the score before the boost.
  ASSERT_EQ(explanation->details().size(), 1u);
  EXPECT_EQ(explanation->details()[0].value(), plain->front().score);
  // Document 0 of the second segment holds just b, so the inner term's mismatch comes through the
  // boost as an error.
  EXPECT_EQ(*Boost(body_term("a"), 2.0f).explain(*searcher, reader::DocAddress{1, 0}).error().text(),
            "Document #(0) does not match");
}

}  // namespace
}  // namespace tessera::query
