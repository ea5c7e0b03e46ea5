// Top documents by score: heaps, ties, deleted documents and the executor.
#include "tessera/collector/top_score_collector.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tessera/core/executor.h"
#include "tessera/query/term_query.h"
#include "tests/support/segment_fixture.h"
#include "tests/support/vec_scorer.h"

namespace tessera::collector {
namespace {

using namespace testing;
using reader::DocAddress;

query::TermQuery body_term(std::string_view word) {
  return query::TermQuery(schema::term_from_field_text(kBody, word), schema::IndexRecordOption::Freq);
}

// Keeps the order of the hits, so comparing the result checks the ranking as well as the set of
// documents.
std::vector<DocAddress> addresses(const TopScoreCollector::Fruit& hits) {
  std::vector<DocAddress> out;
  for (const auto& hit : hits) out.push_back(hit.address);
  return out;
}

TEST(TopScoreCollector, LimitZeroIsRefused) {
  EXPECT_DEATH((void)TopScoreCollector::with_limit(0), "Limit must be strictly greater than 0.");
}

TEST(TopScoreCollector, EqualScoresRankBySegmentThenDoc) {
  TestIndex t;
  // Identical texts score the same, which leaves the address as the only thing that can order the
  // hits.
  const std::vector<TestDoc> same(3, TestDoc{{kBody, "a b"}});
  t.commit_segments({same, same});
  const auto searcher = TestSearcher::open(t);
  // The limits cover a single hit, a cut inside the second segment and more than the six matches.
  for (std::size_t limit : {1u, 4u, 10u}) {
    auto hits = searcher->search(body_term("a"), TopScoreCollector::with_limit(limit));
    ASSERT_TRUE(hits.has_value());
    const std::vector<DocAddress> all{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    // The clamp keeps the end iterator within the six entries when the limit is 10.
    EXPECT_EQ(addresses(*hits), std::vector<DocAddress>(all.begin(), all.begin() + std::min(limit, all.size())));
  }
}

// A limit past the index's size (a paged search asking for "everything") costs no
// more than the index holds, and limit + offset past the size type still answers.
TEST(TopScoreCollector, LimitsLargerThanTheIndexAnswerEveryHit) {
  TestIndex t;
  // Two of the three documents contain "a", and the list is committed as two segments, so the
  // query matches four documents.
  const std::vector<TestDoc> docs{{{kBody, "a"}}, {{kBody, "a b"}}, {{kBody, "b"}}};
  t.commit_segments({docs, docs});
  const auto searcher = TestSearcher::open(t);
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  struct Row {
    std::size_t limit;
    std::size_t offset;
    std::size_t hits;
  };
  // The expected count is what remains of the four matches after the offset: 3 after 1, 1 after 3,
  // none after kMax. In the row with kMax and offset 1 a plain sum would wrap to 0.
  for (const Row& row : {Row{std::size_t{1} << 36, 0, 4}, Row{std::size_t{1} << 62, 0, 4}, Row{kMax, 0, 4},
                         Row{kMax, 1, 3}, Row{kMax, kMax, 0}, Row{std::size_t{1} << 62, 3, 1}}) {
    SCOPED_TRACE(::testing::Message() << row.limit << " after " << row.offset);
    auto hits = searcher->search(body_term("a"), TopScoreCollector::with_limit(row.limit).and_offset(row.offset));
    ASSERT_TRUE(hits.has_value()) << hits.error().debug();
    EXPECT_EQ(hits->size(), row.hits);
  }
}

TEST(TopScoreCollector, SearcherWithoutSegmentsFindsNothing) {
  TestIndex t;
  // Nothing was committed, so there is no segment to visit, and the search must succeed with an
  // empty list.
  const auto searcher = TestSearcher::open(t);
  auto hits = searcher->search(body_term("a"), TopScoreCollector::with_limit(5));
  ASSERT_TRUE(hits.has_value());
  EXPECT_TRUE(hits->empty());
}

TEST(TopScoreCollector, SingleThreadAndPoolGiveTheSameHits) {
  TestIndex t;
  std::vector<std::vector<TestDoc>> segments;
  for (int s = 0; s < 5; ++s) {
    std::vector<TestDoc> docs;
    for (int d = 0; d < 40; ++d) {
      std::string text = "a";
      // Document 1 of segment 0 gets 7 extra words and becomes "a a b b a b b a". The count
      // repeats every 11 documents, so each segment holds identical texts whose equal scores must
      // be ordered the same way on both paths.
      for (int k = 0; k < (d * 7 + s * 3) % 11; ++k) text += (k % 3 == 0) ? " a" : " b";
      docs.push_back({{kBody, text}});
    }
    segments.push_back(docs);
  }
  t.commit_segments(segments);
  const auto searcher = TestSearcher::open(t);
  auto pool = core::executor_thread_pool(3, "tessera-test-");
  ASSERT_TRUE(pool.has_value());
  const auto collector = TopScoreCollector::with_limit(25);
  auto single = searcher->search(body_term("a"), collector);
  auto pooled = searcher->search_with_executor(body_term("a"), collector, **pool);
  ASSERT_TRUE(single.has_value() && pooled.has_value());
  EXPECT_EQ(single->size(), 25u);
  // Compares order, scores and addresses together, so the order in which segments finish in the
  // pool must not show in the result.
  EXPECT_EQ(*single, *pooled);
}

// A weight whose one scorer yields fixed (document, score) pairs.
class FixedWeight final : public query::Weight {
 public:
  FixedWeight(std::vector<query::DocId> docs, std::vector<query::Score> scores)
      : docs_(std::move(docs)), scores_(std::move(scores)) {}
  // Ignores both the segment and the score argument, so the scores reach the collector exactly as
  // the test wrote them. Being const, it cannot move the members out, and one weight can serve
  // several calls.
  Result<query::BoxedScorer> scorer(const reader::SegmentReader&, query::Score) const override {
    return std::make_unique<VecScorer>(docs_, scores_);
  }
  // Reports that the document does not match, whichever one is asked for; the tests here use only
  // the scorer.
  Result<query::Explanation> explain(const reader::SegmentReader&, query::DocId doc) const override {
    return std::unexpected(query::does_not_match(doc));
  }

 private:
  std::vector<query::DocId> docs_;
  std::vector<query::Score> scores_;
};

TEST(TopScoreCollector, NanAndMinusInfinityAreNeverCollected) {
  TestIndex t;
  // The collector is given a real segment reader, so documents 0 to 5 must exist in it.
  t.commit_segments({std::vector<TestDoc>(6, TestDoc{{kBody, "a"}})});
  const auto searcher = TestSearcher::open(t);
  const float inf = std::numeric_limits<float>::infinity();
  const FixedWeight weight({0, 1, 2, 3, 4, 5},
                           {-inf, std::nanf(""), 2.0f, std::numeric_limits<float>::lowest(), 0.5f, 2.0f});
  // The 3 is only the segment ordinal written into the addresses; the reader is that of segment 0.
  // With room for ten hits, the documents scoring minus infinity, NaN and the lowest finite float
  // are still left out.
  auto hits = TopScoreCollector::with_limit(10).collect_segment(weight, 3, searcher->segment_reader(0));
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(*hits, (TopScoreCollector::Fruit{{2.0f, {3, 2}}, {2.0f, {3, 5}}, {0.5f, {3, 4}}}));
  // Limit 1: the first of the equal best stays.
  auto one = TopScoreCollector::with_limit(1).collect_segment(weight, 0, searcher->segment_reader(0));
  EXPECT_EQ(*one, (TopScoreCollector::Fruit{{2.0f, {0, 2}}}));
}

TEST(TopScoreCollector, DeletedDocumentsNeitherCollectedNorRaiseTheThreshold) {
  TestIndex t;
  auto meta = delete_docs(*t.index, write_segment(*t.index, std::vector<TestDoc>(5, TestDoc{{kBody, "a"}})), {1, 3}, 2);
  commit(*t.index, {meta}, 2);
  const auto searcher = TestSearcher::open(t);
  // The deleted documents score highest; the alive ones must still fill the heap.
  const FixedWeight weight({0, 1, 2, 3, 4}, {1.0f, 9.0f, 2.0f, 9.0f, 3.0f});
  // If a deleted 9.0 entered the heap or raised its threshold, documents 2 and 4 would be pushed
  // out.
  auto hits = TopScoreCollector::with_limit(2).collect_segment(weight, 0, searcher->segment_reader(0));
  EXPECT_EQ(*hits, (TopScoreCollector::Fruit{{3.0f, {0, 4}}, {2.0f, {0, 2}}}));
}

TEST(TopScoreCollector, MergeKeepsTheBestAndSkipsTheOffset) {
  const auto c = TopScoreCollector::with_limit(2);
  // Each list is already ordered best first, as a segment's own result is.
  const TopScoreCollector::Fruit a{{5.0f, {0, 3}}, {1.0f, {0, 1}}};
  const TopScoreCollector::Fruit b{{5.0f, {1, 0}}, {4.0f, {1, 2}}};
  EXPECT_EQ(c.merge_fruits({a, b}), (TopScoreCollector::Fruit{{5.0f, {0, 3}}, {5.0f, {1, 0}}}));
  // The merged order is 5.0 in segment 0, 5.0 in segment 1, 4.0, 1.0. Offset 1 drops the first,
  // and the limit then counts two hits from there.
  EXPECT_EQ(c.and_offset(1).merge_fruits({a, b}), (TopScoreCollector::Fruit{{5.0f, {1, 0}}, {4.0f, {1, 2}}}));
  // The offset passes all four hits, which gives an empty list and no error.
  EXPECT_TRUE(c.and_offset(5).merge_fruits({a, b}).empty());
  EXPECT_TRUE(c.merge_fruits({}).empty());
}

}  // namespace
}  // namespace tessera::collector
