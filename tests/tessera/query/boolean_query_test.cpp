// The boolean query: its scorer per clause shape, and block-max WAND checked
// against an exhaustive ranking on random corpora, in one segment and in
// segments whose average field lengths differ widely.
#include "tessera/query/boolean_query.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "tessera/collector/top_score_collector.h"
#include "tessera/query/all_query.h"
#include "tessera/query/block_wand.h"
#include "tessera/query/boost_query.h"
#include "tessera/query/empty_query.h"
#include "tessera/query/exclude.h"
#include "tessera/query/term_query.h"
#include "tessera/query/union.h"
#include "tests/support/segment_fixture.h"
#include "tests/tessera/query/body_term.h"
#include "tests/support/set_up.h"

namespace tessera::query {
namespace {

using namespace testing;
using collector::ScoredAddress;
using collector::TopScoreCollector;

// Clauses keep the order of the list, and the debug text and the explanation details checked below
// are read in that order. Every word becomes a term query on the body field, so a clause differs
// from another only in its occur and its word.
BooleanQuery boolean(std::vector<std::pair<Occur, std::string>> clauses) {
  std::vector<BooleanClause> built;
  for (auto& [occur, word] : clauses) built.emplace_back(occur, body_term(word));
  return BooleanQuery(std::move(built));
}

// Uses up the scorer: a new scorer already stands on its first document, so doc() is read before
// the first advance(), and afterwards the scorer is at END_OF_DOCS. Take a fresh one from the
// weight for any further check.
std::vector<DocId> all_docs(Scorer& s) {
  std::vector<DocId> docs;
  for (DocId d = s.doc(); d != END_OF_DOCS; d = s.advance()) docs.push_back(d);
  return docs;
}

// One segment of five documents, numbered 0 to 4 in the order written. "a" is in 0, 1 and 4, "b"
// in 0 and 2, "c" in 2, 3 and 4; the expected lists in the tests on this fixture follow from these
// three sets, so changing a text here changes them.
struct SmallIndex : ::testing::Test {
  TestIndex t;
  void SetUp() override {
    t.commit_segments({{{{kBody, "a b"}}, {{kBody, "a"}}, {{kBody, "b c"}}, {{kBody, "c"}}, {{kBody, "a c"}}}});
  }
};

TEST_F(SmallIndex, ClauseShapes) {
  const auto searcher = TestSearcher::open(t);
  const reader::SegmentReader& segment = searcher->segment_reader(0);

  // With no clause at all there is nothing to match: the count is 0, explain returns an error
  // rather than an empty explanation, and the weight still hands out a scorer, the empty one.
  const BooleanQuery none({});
  EXPECT_EQ(none.count(*searcher), 0u);
  EXPECT_EQ(*none.explain(*searcher, reader::DocAddress{0, 0}).error().text(), "Document #(0) does not match");
  auto none_weight = none.weight(*searcher, true);
  // The scorer is a temporary that lives until the end of this statement, so the pointer from
  // scorer_as may only be compared here. Scorers that are walked afterwards are kept in a named
  // BoxedScorer instead.
  EXPECT_NE(scorer_as<EmptyScorer>(**(*none_weight)->scorer(segment, 1.0f)), nullptr);

  EXPECT_EQ(boolean({{Occur::MustNot, "a"}}).count(*searcher), 0u);
  // Excluding clauses do not select the rest of the segment: document 3 holds neither "a" nor "b",
  // and the count is still 0.
  EXPECT_EQ(boolean({{Occur::MustNot, "a"}, {Occur::MustNot, "b"}}).count(*searcher), 0u);
  // The same rule through a collector, which takes the scoring path instead of count().
  auto only_not = searcher->search(boolean({{Occur::MustNot, "a"}, {Occur::MustNot, "c"}}), TopScoreCollector::with_limit(5));
  EXPECT_TRUE(only_not->empty());

  // One clause: its own scorer, unwrapped.
  auto single = boolean({{Occur::Should, "a"}}).weight(*searcher, true);
  EXPECT_NE(scorer_as<TermScorer>(**(*single)->scorer(segment, 1.0f)), nullptr);
  auto single_must = boolean({{Occur::Must, "a"}}).weight(*searcher, true);
  EXPECT_NE(scorer_as<TermScorer>(**(*single_must)->scorer(segment, 1.0f)), nullptr);

  // Two Should terms: a union over term scorers; with MustNot an Exclude.
  auto two = boolean({{Occur::Should, "a"}, {Occur::Should, "b"}}).weight(*searcher, true);
  BoxedScorer union_scorer = *(*two)->scorer(segment, 1.0f);
  EXPECT_NE((scorer_as<Union<TermScorer, SumCombiner>>(*union_scorer)), nullptr);
  // {0, 1, 4} joined with {0, 2}: document 0 holds both terms and comes out once.
  EXPECT_EQ(all_docs(*union_scorer), (std::vector<DocId>{0, 1, 2, 4}));
  auto excluded = boolean({{Occur::Should, "a"}, {Occur::Should, "b"}, {Occur::MustNot, "c"}}).weight(*searcher, true);
  BoxedScorer exclude_scorer = *(*excluded)->scorer(segment, 1.0f);
  EXPECT_NE(scorer_as<Exclude>(*exclude_scorer), nullptr);
  // The union {0, 1, 2, 4} less the "c" documents {2, 3, 4} leaves 0 and 1.
  EXPECT_EQ(all_docs(*exclude_scorer), (std::vector<DocId>{0, 1}));

  // Must + Should: the Must documents; the Should score added where it matches.
  const BooleanQuery must_should = boolean({{Occur::Must, "a"}, {Occur::Should, "c"}});
  // The Should clause must not widen the result: documents 2 and 3 hold "c" without "a" and stay
  // out, so the count is that of "a" alone, 3.
  EXPECT_EQ(must_should.count(*searcher), *body_term("a")->count(*searcher));
  // The limit of 10 is above the five documents, so none of the three lists is cut and a document
  // missing from one of them really lacks the term.
  auto hits = searcher->search(must_should, TopScoreCollector::with_limit(10));
  auto a_hits = searcher->search(*body_term("a"), TopScoreCollector::with_limit(10));
  auto c_hits = searcher->search(*body_term("c"), TopScoreCollector::with_limit(10));
  ASSERT_EQ(hits->size(), 3u);
  for (const ScoredAddress& hit : *hits) {
    // Looks the hit up by address in a single term's result; 0 stands for a term the document does
    // not hold, as "c" in documents 0 and 1.
    const auto score_in = [&](const TopScoreCollector::Fruit& fruit) {
      for (const auto& h : fruit) {
        if (h.address == hit.address) return h.score;
      }
      return 0.0f;
    };
    // Compared bit for bit: required score first, optional score second. Only document 4 holds
    // both terms, so it is the one hit where the second part is not 0.
    EXPECT_EQ(hit.score, (0.0f + score_in(*a_hits)) + score_in(*c_hits)) << hit.address.doc_id;
  }

  // Must + MustNot where the excluded clause holds the first required documents.
  auto must_not = boolean({{Occur::Must, "a"}, {Occur::MustNot, "b"}}).weight(*searcher, true);
  BoxedScorer s = *(*must_not)->scorer(segment, 1.0f);
  // Document 0 holds "a" and "b". The exclusion has to be applied when the scorer is built,
  // because doc() is read here before any advance().
  EXPECT_EQ(s->doc(), 1u);
}

TEST_F(SmallIndex, Explain) {
  const auto searcher = TestSearcher::open(t);
  const BooleanQuery q = boolean({{Occur::Should, "a"}, {Occur::Should, "b"}, {Occur::MustNot, "c"}});
  // Document 0 is "a b": both Should clauses match and give one detail each, while the MustNot
  // clause adds none. Document 1 holds only "a" and so has a single detail.
  auto e = q.explain(*searcher, reader::DocAddress{0, 0});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->description(), "BooleanClause. Sum of ...");
  ASSERT_EQ(e->details().size(), 2u);
  EXPECT_EQ(e->value(), e->details()[0].value() + e->details()[1].value());
  auto one_child = q.explain(*searcher, reader::DocAddress{0, 1});
  EXPECT_EQ(one_child->details().size(), 1u);
  // Document 2 matches "b" but also holds the excluded "c", so explain reports it as not matching,
  // just as the scorer would skip it.
  EXPECT_EQ(*q.explain(*searcher, reader::DocAddress{0, 2}).error().text(), "Document #(2) does not match");
  // A weight built without scoring has no sum to break down; its explanation says so instead of
  // failing.
  auto unscored = q.weight(*searcher, false);
  EXPECT_EQ((*unscored)->explain(searcher->segment_reader(0), 0)->description(), "BooleanQuery with no scoring");
  EXPECT_EQ(q.debug(),
            "BooleanQuery { subqueries: [(Should, TermQuery(Term(type=Str, field=0, \"a\"))), (Should, "
            "TermQuery(Term(type=Str, field=0, \"b\"))), (MustNot, TermQuery(Term(type=Str, field=0, \"c\")))] }");
  QueryTerms terms;
  q.query_terms(terms);
  // The term of the MustNot clause is collected too, which makes three rather than two.
  EXPECT_EQ(terms.size(), 3u);
}

TEST_F(SmallIndex, PruningPassesOnlyScoresAboveTheThreshold) {
  const auto searcher = TestSearcher::open(t);
  auto weight = boolean({{Occur::Should, "a"}, {Occur::Should, "c"}}).weight(*searcher, true);
  // The unpruned walk supplies both the threshold and the expected result, so the pruned scores
  // are compared with scores from the same weight.
  std::vector<std::pair<DocId, Score>> all;
  ASSERT_TRUE((*weight)->for_each(searcher->segment_reader(0), [&](DocId d, Score s) { all.emplace_back(d, s); }));
  // Every document holds "a" or "c", so the entry at index 1 is document 1.
  const Score threshold = all[1].second;  // doc 1: "a" alone
  std::vector<DocId> passed;
  ASSERT_TRUE((*weight)->for_each_pruning(threshold, searcher->segment_reader(0), [&](DocId d, Score) {
    passed.push_back(d);
    // The callback's return value becomes the threshold from then on. Returning the same value
    // holds it still, so that the result can be compared with a plain filter.
    return threshold;
  }));
  std::vector<DocId> expected;
  for (const auto& [d, s] : all) {
    if (s > threshold) expected.push_back(d);
  }
  EXPECT_EQ(passed, expected);
  // Document 1 scores exactly the threshold. It must not pass, because the comparison is strict.
  EXPECT_EQ(std::count(passed.begin(), passed.end(), 1u), 0);
}

// ---------------------------------------------------------------------------
// Differential: block-max WAND against the exhaustive ranking.

const std::vector<std::string> kVocabulary{"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9"};

// Documents of `min_len` to `max_len` words drawn with Zipf-like weights.
std::vector<TestDoc> random_docs(std::mt19937& rng, std::size_t n, int min_len, int max_len) {
  // Weights 1, 1/2, ... 1/10 add up to about 2.93, so w0 is about 34% of the words drawn and w9
  // about 3.4%. This gives long and short posting lists in one corpus, and repeated words give
  // term frequencies above 1.
  std::vector<double> weights;
  for (std::size_t i = 0; i < kVocabulary.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
  std::discrete_distribution<std::size_t> word(weights.begin(), weights.end());
  std::uniform_int_distribution<int> length(min_len, max_len);
  std::vector<TestDoc> docs;
  // The generator is the caller's and moves on with each document, so a corpus depends on its seed
  // and on the order of the random_docs calls. Swapping two calls changes both sets of documents.
  for (std::size_t d = 0; d < n; ++d) {
    std::string text;
    const int len = length(rng);
    for (int i = 0; i < len; ++i) text += (i ? " " : "") + kVocabulary[word(rng)];
    docs.push_back({{kBody, text}});
  }
  return docs;
}

// The top k of every alive matching document, scored by the weight's plain walk.
TopScoreCollector::Fruit exhaustive_top(const reader::Searcher& searcher, const Query& query, std::size_t k) {
  // Builds the weight with scoring on, since the ranking reads score() at every document.
  auto weight = query.weight(searcher, true);
  ::tessera::testing::require_set_up(weight);
  std::vector<ScoredAddress> all;
  for (std::uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    const reader::SegmentReader& segment = searcher.segment_reader(ord);
    // This walk only calls advance() and knows no threshold, so no block can be skipped; that
    // makes it the yardstick for the pruned search.
    BoxedScorer scorer = *(*weight)->scorer(segment, 1.0f);
    for (DocId d = scorer->doc(); d != END_OF_DOCS; d = scorer->advance()) {
      // The scorer walks over deleted documents as well, so they are filtered here; otherwise they
      // would take places in the ranking that a search does not give them.
      if (!segment.is_deleted(d)) all.push_back(ScoredAddress{scorer->score(), {ord, d}});
    }
  }
  // Higher scores first, and among equal scores the lower address first. The tie rule has to be
  // the collector's, because some callers compare the two lists for exact equality.
  std::sort(all.begin(), all.end(), [](const ScoredAddress& a, const ScoredAddress& b) {
    return a.score > b.score || (a.score == b.score && a.address < b.address);
  });
  if (all.size() > k) all.resize(k);
  return all;
}

// Owns the index, so it must outlive the searcher opened on it. The seed and the flag settle the
// whole content: one segment of 1500 documents, or three segments of 900, 400 and 600.
struct Corpus {
  TestIndex t;
  explicit Corpus(std::uint32_t seed, bool several_segments) {
    std::mt19937 rng(seed);
    if (!several_segments) {
      t.commit_segments({random_docs(rng, 1500, 1, 30)});
      return;
    }
    // Average lengths about 3, 80 and 12 words: the stored block maxima were
    // chosen under averages far from the searcher's.
    auto short_docs = write_segment(*t.index, random_docs(rng, 900, 1, 5));
    auto long_docs = write_segment(*t.index, random_docs(rng, 400, 40, 120));
    // Six documents are deleted, so that the pruned search and the exhaustive walk must also agree
    // on leaving them out.
    auto medium = delete_docs(*t.index, write_segment(*t.index, random_docs(rng, 600, 5, 20)), {0, 3, 7, 100, 101, 350}, 3);
    commit(*t.index, {short_docs, long_docs, medium}, 3);
  }
};

// Scores summed in another order may differ in their last bits once three or
// more terms are added; documents whose score sits that close to the cut-off
// may then trade places.
void expect_same_top(const TopScoreCollector::Fruit& pruned, const TopScoreCollector::Fruit& exhaustive, bool exact,
                     const std::string& what) {
  // Must come first and must stop the function: the loop below indexes both lists with the same
  // position.
  ASSERT_EQ(pruned.size(), exhaustive.size()) << what;
  if (exact) {
    EXPECT_EQ(pruned, exhaustive) << what;
    return;
  }
  // The tolerance is relative to the larger magnitude: at a score of 10 a difference up to 0.0001
  // counts as equal. Two zeros are close as well, since the test is <=.
  const auto close = [](Score a, Score b) { return std::fabs(a - b) <= 1e-5f * std::max(std::fabs(a), std::fabs(b)); };
  for (std::size_t i = 0; i < pruned.size(); ++i) {
    ASSERT_TRUE(close(pruned[i].score, exhaustive[i].score)) << what << " rank " << i;
    // A rank is tied when a neighbour in the exhaustive list has nearly its score. With 7.0,
    // 5.00001 and 5.0 the last two may swap addresses, while the first must name the same
    // document. Scores are checked at every rank either way.
    const bool tied = (i > 0 && close(exhaustive[i - 1].score, exhaustive[i].score)) ||
                      (i + 1 < exhaustive.size() && close(exhaustive[i + 1].score, exhaustive[i].score));
    if (!tied) {
      EXPECT_EQ(pruned[i].address, exhaustive[i].address) << what << " rank " << i;
    }
  }
}

TEST(BlockMaxWand, SameTopDocumentsAsExhaustiveRanking) {
  for (const bool several : {false, true}) {
    Corpus corpus(several ? 7 : 3, several);
    const auto searcher = TestSearcher::open(corpus.t);
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> pick(0, kVocabulary.size() - 1);
    for (int round = 0; round < 24; ++round) {
      // The clause mix follows from the round number: 1 to 4 Should clauses, a Must in every third
      // round and a MustNot in every fifth. Round 7 has all of them: four Should, one Must and one
      // MustNot.
      const int num_should = 1 + round % 4;
      std::vector<std::pair<Occur, std::string>> clauses;
      // Words are drawn with replacement, so a query can hold the same term twice, or require and
      // exclude the same term.
      for (int i = 0; i < num_should; ++i) clauses.emplace_back(Occur::Should, kVocabulary[pick(rng)]);
      if (round % 3 == 1) clauses.emplace_back(Occur::Must, kVocabulary[pick(rng)]);
      if (round % 5 == 2) clauses.emplace_back(Occur::MustNot, kVocabulary[pick(rng)]);
      // Passes a copy, because clauses.size() is still needed below.
      const BooleanQuery q = boolean(clauses);
      for (const std::size_t k : {1u, 10u, 50u}) {
        auto pruned = searcher->search(q, TopScoreCollector::with_limit(k));
        ASSERT_TRUE(pruned.has_value());
        // Exact equality is asked only of one or two Should clauses with nothing beside them:
        // adding two floats gives the same result in either order. Round 1 has two Should clauses
        // and a Must, three in all, and so gets the tolerant comparison.
        const bool exact = num_should <= 2 && clauses.size() == static_cast<std::size_t>(num_should);
        expect_same_top(*pruned, exhaustive_top(*searcher, q, k), exact,
                        q.debug() + " k=" + std::to_string(k) + (several ? " several" : " one"));
      }
    }
    // One term alone: bit-identical, through the single-term form.
    for (const std::string& word : kVocabulary) {
      auto pruned = searcher->search(*body_term(word), TopScoreCollector::with_limit(20));
      EXPECT_EQ(*pruned, exhaustive_top(*searcher, *body_term(word), 20)) << word;
    }
  }
}

// A clause boosted below zero scores least where its term is most frequent: the
// bound of its block is not the block's best score, so no pruning may rely on it.
TEST(BlockMaxWand, NegativelyBoostedClausesGiveTheExhaustiveTop) {
  Corpus corpus(7, true);
  const auto searcher = TestSearcher::open(corpus.t);
  struct Row {
    std::string positive;
    std::string negative;
    Score boost;
  };
  for (const Row& row : {Row{kVocabulary[0], kVocabulary[1], -1.0f}, Row{kVocabulary[2], kVocabulary[0], -0.5f},
                         Row{kVocabulary[1], kVocabulary[3], -3.0f}}) {
    std::vector<BooleanClause> clauses;
    clauses.emplace_back(Occur::Should, body_term(row.positive));
    // Example of what the boost does to a bound: if a block's scores are at most 1.5, a boost of
    // -1 turns that into -1.5, yet a document scoring 0.2 contributes -0.2, which is above it.
    clauses.emplace_back(Occur::Should, std::make_unique<Boost>(body_term(row.negative), row.boost));
    const BooleanQuery q(std::move(clauses));
    for (const std::size_t k : {1u, 10u, 50u}) {
      auto pruned = searcher->search(q, TopScoreCollector::with_limit(k));
      ASSERT_TRUE(pruned.has_value());
      expect_same_top(*pruned, exhaustive_top(*searcher, q, k), false, q.debug() + " k=" + std::to_string(k));
    }
  }
}

TEST(BlockMaxWand, BlockBoundsHoldAcrossSegmentsOfDifferentLengths) {
  Corpus corpus(5, true);
  const auto searcher = TestSearcher::open(corpus.t);
  std::size_t full_blocks_seen = 0;
  for (const std::string& word : kVocabulary) {
    const TermQuery q(schema::term_from_field_text(kBody, word), schema::IndexRecordOption::Freq);
    // The specialized weight gives out a TermScorer itself instead of a boxed Scorer, which is
    // what makes the block and maximum bounds reachable here.
    const auto weight = q.specialized_weight(*searcher, true);
    for (const auto& segment : searcher->segment_readers()) {
      TermScorer scorer = *weight->specialized_scorer(*segment, 1.0f);
      ASSERT_TRUE(scorer.supports_block_max());
      const Score max_score = scorer.max_score();
      for (DocId d = scorer.doc(); d != END_OF_DOCS; d = scorer.advance()) {
        const Score s = scorer.score();
        // The block bound belongs to the block the scorer stands in, so it is read again at each
        // document; the term's maximum is read once before the walk and must cover all of them.
        ASSERT_LE(s, scorer.block_max_score()) << word << " doc " << d;
        ASSERT_LE(s, max_score) << word << " doc " << d;
        if (d == scorer.last_doc_in_block()) ++full_blocks_seen;
      }
    }
  }
  // Counts the times the walk stood on the last document of a block. Without this check the bounds
  // could hold merely because few block ends were ever reached.
  EXPECT_GT(full_blocks_seen, 20u);
}

TEST(BlockMaxWand, ThresholdEqualToABlockMaximum) {
  Corpus corpus(9, false);
  const auto searcher = TestSearcher::open(corpus.t);
  const TermQuery q(schema::term_from_field_text(kBody, "w0"), schema::IndexRecordOption::Freq);
  const auto weight = q.specialized_weight(*searcher, true);
  const reader::SegmentReader& segment = searcher->segment_reader(0);
  // The maximum of the second block, as its bound gives it.
  TermScorer probe = *weight->specialized_scorer(segment, 1.0f);
  // One past the last document of the first block puts the probe in the second block, whose bound
  // is then read without scoring a document.
  probe.seek(probe.last_doc_in_block() + 1);
  const Score threshold = probe.block_max_score();
  std::vector<std::pair<DocId, Score>> expected;
  ASSERT_TRUE(weight->for_each(segment, [&](DocId d, Score s) {
    if (s > threshold) expected.emplace_back(d, s);
  }));
  std::vector<std::pair<DocId, Score>> passed;
  TermScorer scorer = *weight->specialized_scorer(segment, 1.0f);
  // No document of the second block can beat its own bound, so that block may be skipped whole at
  // this threshold, but blocks with a higher bound may not. The walk must give what the strict
  // filter above gives.
  block_wand_single_term(scorer, threshold, [&](DocId d, Score s) {
    passed.emplace_back(d, s);
    return threshold;
  });
  EXPECT_EQ(passed, expected);
  // Keeps the comparison from succeeding on two empty lists.
  EXPECT_FALSE(expected.empty());
}

// A boolean query of one positive clause walks as its clause does: under a
// threshold raised as a top-k collector raises it, the same documents and
// scores reach the callback, and a search finds the clause's own top.
TEST(BlockMaxWand, OneClauseBooleanWalksAsItsClause) {
  Corpus corpus(7, true);
  const auto searcher = TestSearcher::open(corpus.t);
  // Every pass raises the threshold to the score passed, so that blocks fall
  // behind it.
  const auto walk = [&](const Weight& weight, const reader::SegmentReader& segment) {
    std::vector<std::pair<DocId, Score>> passed;
    // Starts from the lowest finite score, so the first document passes whatever it scores.
    EXPECT_TRUE(weight.for_each_pruning(std::numeric_limits<Score>::lowest(), segment, [&](DocId d, Score s) {
      passed.emplace_back(d, s);
      // Acts as a collector of one hit: passed scores rise strictly. Of the scores 1.0, 0.8, 1.4,
      // 1.4 the first and third pass, and the second 1.4 only equals the threshold.
      return s;
    }));
    return passed;
  };
  for (const Occur occur : {Occur::Must, Occur::Should}) {
    for (const std::string& word : kVocabulary) {
      const BooleanQuery q = boolean({{occur, word}});
      const auto clause = body_term(word);
      auto weight = q.weight(*searcher, true);
      auto clause_weight = clause->weight(*searcher, true);
      ASSERT_TRUE(weight && clause_weight);
      for (const auto& segment : searcher->segment_readers()) {
        const auto passed = walk(**weight, *segment);
        // Each word must turn up in each segment, or the comparison below would be between two
        // empty walks.
        EXPECT_FALSE(passed.empty()) << word;
        EXPECT_EQ(passed, walk(**clause_weight, *segment)) << q.debug();
      }
      EXPECT_EQ(*searcher->search(q, TopScoreCollector::with_limit(20)),
                *searcher->search(*clause, TopScoreCollector::with_limit(20)))
          << q.debug();
    }
  }
  // One excluding clause matches nothing.
  auto excluded = boolean({{Occur::MustNot, kVocabulary[0]}}).weight(*searcher, true);
  ASSERT_TRUE(excluded);
  EXPECT_TRUE(walk(**excluded, searcher->segment_reader(0)).empty());
}

// Once neither term alone can beat the threshold (a maximum equal to it does
// not), only the documents holding both can: every one of them above the
// threshold is passed, with the exhaustive sum, and no other.
TEST(BlockMaxWand, TwoTermsAboveBothMaximaPassTheirCommonDocuments) {
  Corpus corpus(3, false);
  const auto searcher = TestSearcher::open(corpus.t);
  const reader::SegmentReader& segment = searcher->segment_reader(0);
  // Every call gives a new scorer on its first document. Reading the maximum, the expected walk
  // and the union each take their own, because walking moves a scorer.
  const auto scorer_of = [&](const std::string& word) {
    const TermQuery q(schema::term_from_field_text(kBody, word), schema::IndexRecordOption::Freq);
    return *q.specialized_weight(*searcher, true)->specialized_scorer(segment, 1.0f);
  };
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
           {"w0", "w1"}, {"w1", "w0"}, {"w3", "w4"}, {"w5", "w6"}}) {
    const Score highest = std::max(scorer_of(first).max_score(), scorer_of(second).max_score());
    // With maxima 2.0 and 3.0 the thresholds are 3.0 and 3.6: a document with one of the terms
    // reaches 3.0 at most and fails both, while one scoring 1.5 + 2.5 = 4.0 passes both.
    for (const Score threshold : {highest, highest * 1.2f}) {
      std::vector<std::pair<DocId, Score>> expected;
      TermScorer a = scorer_of(first);
      TermScorer b = scorer_of(second);
      for (DocId d = a.doc(); d != END_OF_DOCS; d = a.advance()) {
        // The seek may land beyond d when the second term lacks that document; only an exact hit
        // means that both terms are present.
        if (b.seek(d) != d) continue;
        // Two scores add up to the same bits in either order, so the sums can be compared exactly,
        // for the pairs given in reverse as well.
        const Score sum = a.score() + b.score();
        if (sum > threshold) expected.emplace_back(d, sum);
      }
      std::vector<TermScorer> scorers;
      scorers.push_back(scorer_of(first));
      scorers.push_back(scorer_of(second));
      std::vector<std::pair<DocId, Score>> passed;
      block_wand_union(std::move(scorers), threshold, [&](DocId d, Score s) {
        passed.emplace_back(d, s);
        return threshold;
      });
      EXPECT_EQ(passed, expected) << first << " " << second << " above " << threshold;
      EXPECT_FALSE(expected.empty()) << first << " " << second << " above " << threshold;
    }
  }
}

TEST(BlockMaxWand, UnionEdgeCases) {
  // With no scorers there is no first document to look at, so the call has to return without
  // reaching the callback.
  block_wand_union({}, 0.0f, [](DocId, Score) -> Score {
    ADD_FAILURE() << "nothing to pass";
    return 0.0f;
  });
  Corpus corpus(2, false);
  const auto searcher = TestSearcher::open(corpus.t);
  std::vector<TermScorer> absent;
  // Neither word is in the vocabulary, so both scorers start out exhausted. The threshold is the
  // lowest score there is, so it is not what keeps the callback from being called.
  for (const char* word : {"nope", "never"}) {
    const TermQuery q(schema::term_from_field_text(kBody, word), schema::IndexRecordOption::Freq);
    absent.push_back(*q.specialized_weight(*searcher, true)->specialized_scorer(searcher->segment_reader(0), 1.0f));
  }
  block_wand_union(std::move(absent), std::numeric_limits<Score>::lowest(), [](DocId, Score) -> Score {
    ADD_FAILURE() << "exhausted scorers pass nothing";
    return 0.0f;
  });
}

// A field that records frequencies but no norms: its block maxima bound
// nothing, so the pruning loop must not skip on them.
TEST(BlockMaxWand, FieldWithoutNormsFindsEveryHit) {
  // random_docs and body_term address the field as kBody, so the one field of this schema has to
  // be the one kBody stands for.
  schema::SchemaBuilder b;
  (void)b.append_text_field("body", schema::TextOptions{schema::TextFieldIndexing{schema::IndexRecordOption::Freq, false, "default"}, false});
  TestIndex t(std::move(b).finish());
  std::mt19937 rng(4);
  t.commit_segments({random_docs(rng, 800, 1, 40), random_docs(rng, 300, 50, 90)});
  const auto searcher = TestSearcher::open(t);
  // One clause and two clauses, so that both the single-term walk and the union meet blocks
  // without a usable bound. With two terms at most, the results can be compared exactly.
  for (const auto& clauses : std::vector<std::vector<std::pair<Occur, std::string>>>{
           {{Occur::Should, "w0"}}, {{Occur::Should, "w0"}, {Occur::Should, "w3"}}}) {
    const BooleanQuery q = boolean(clauses);
    auto pruned = searcher->search(q, TopScoreCollector::with_limit(15));
    EXPECT_EQ(*pruned, exhaustive_top(*searcher, q, 15)) << q.debug();
  }
}

}  // namespace
}  // namespace tessera::query
