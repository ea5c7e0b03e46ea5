// Phrase queries over real segments: positions, offsets, frequencies, scores,
// explanations and the field check; the position steps on their own.
#include "tessera/query/phrase_query.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "tessera/query/boost_query.h"
#include "tessera/query/term_query.h"
#include "tests/support/segment_fixture.h"
#include "tests/support/set_up.h"
#include "tests/tessera/query/matches.h"

namespace tessera::query {
namespace {

using namespace testing;

PhraseQuery phrase(std::vector<std::pair<std::size_t, std::string>> words, schema::Field field = kBody) {
  std::vector<std::pair<std::size_t, schema::Term>> terms;
  for (auto& [offset, word] : words) terms.emplace_back(offset, schema::term_from_field_text(field, word));
  return PhraseQuery(std::move(terms));
}

// The phrase frequency in each matching document of the first segment.
std::vector<std::pair<DocId, std::uint32_t>> frequencies(const reader::Searcher& searcher, const PhraseQuery& query) {
  auto weight = query.specialized_weight(searcher, true);
  ::tessera::testing::require_set_up(weight);
  auto scorer = weight->phrase_scorer(searcher.segment_reader(0), 1.0f);
  EXPECT_TRUE(scorer.has_value());
  std::vector<std::pair<DocId, std::uint32_t>> out;
  if (!scorer || !*scorer) return out;
  for (DocId d = (*scorer)->doc(); d != END_OF_DOCS; d = (*scorer)->advance()) {
    out.emplace_back(d, (*scorer)->phrase_count());
  }
  return out;
}

struct Phrases : ::testing::Test {
  TestIndex t;
  void SetUp() override {
    t.commit_segments({
        {
            {{kBody, "a b x x a b"}},    // 0: a at 0, 4; b at 1, 5
            {{kBody, "x x x x a a a"}},  // 1: a at 4, 5, 6
            {{kBody, "x x x a x b"}},    // 2: a at 3, b at 5
            {{kBody, "x x x a b"}},      // 3: a at 3, b at 4
            {{kBody, "b a"}},            // 4: the wrong order
            {{kBody, "a b c"}},          // 5
        },
        {{{kBody, "b x a"}}, {{kBody, "c b"}}},  // never a right after b... nor any "a b"
        {{{kBody, "x a b"}}},                    // a b, but no c in this segment
    });
  }
};

TEST_F(Phrases, FrequenciesByOffsets) {
  const auto searcher = TestSearcher::open(t);
  using F = std::vector<std::pair<DocId, std::uint32_t>>;
  EXPECT_EQ(frequencies(*searcher, phrase({{0, "a"}, {1, "b"}})), (F{{0, 2}, {3, 1}, {5, 1}}));
  // Overlapping occurrences of a repeated term both count.
  EXPECT_EQ(frequencies(*searcher, phrase({{0, "a"}, {1, "a"}})), (F{{1, 2}}));
  EXPECT_EQ(frequencies(*searcher, phrase({{0, "a"}, {2, "b"}})), (F{{2, 1}}));
  EXPECT_EQ(frequencies(*searcher, phrase({{0, "b"}, {1, "a"}})), (F{{4, 1}}));
  EXPECT_EQ(frequencies(*searcher, phrase({{0, "a"}, {1, "b"}, {2, "c"}})), (F{{5, 1}}));
  EXPECT_EQ(frequencies(*searcher, phrase({{2, "c"}, {0, "a"}, {1, "b"}})), (F{{5, 1}}));  // sorted by offset
  EXPECT_EQ(frequencies(*searcher, phrase({{0, "a"}, {1, "zzz"}})), F{});
}

TEST_F(Phrases, SegmentsWithoutAMatchOrWithoutATerm) {
  const auto searcher = TestSearcher::open(t);
  auto weight = phrase({{0, "a"}, {1, "b"}}).specialized_weight(*searcher, true);
  ASSERT_TRUE(weight.has_value());
  // Segment 1 holds both terms, never one after the other: the scorer starts at the end.
  auto scorer = weight->phrase_scorer(searcher->segment_reader(1), 1.0f);
  ASSERT_TRUE(scorer.has_value() && scorer->has_value());
  EXPECT_EQ((*scorer)->doc(), END_OF_DOCS);
  // Segment 2 lacks "c": no scorer, no error, and the other segments still match.
  auto abc = phrase({{0, "a"}, {1, "b"}, {2, "c"}}).specialized_weight(*searcher, true);
  auto none = abc->phrase_scorer(searcher->segment_reader(2), 1.0f);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto boxed = abc->scorer(searcher->segment_reader(2), 1.0f);
  ASSERT_TRUE(boxed.has_value());
  EXPECT_EQ((*boxed)->doc(), END_OF_DOCS);
  EXPECT_EQ(hits_of(*searcher, phrase({{0, "a"}, {1, "b"}, {2, "c"}})).size(), 1u);
  EXPECT_EQ(phrase({{0, "a"}, {1, "b"}}).count(*searcher), 4u);
}

TEST_F(Phrases, ScoresAndExplanations) {
  const auto searcher = TestSearcher::open(t);
  const PhraseQuery ab = phrase({{0, "a"}, {1, "b"}});
  const auto hits = hits_of(*searcher, ab);
  ASSERT_EQ(hits.size(), 4u);
  for (const auto& hit : hits) {
    auto explained = ab.explain(*searcher, hit.address);
    ASSERT_TRUE(explained.has_value()) << explained.error().debug();
    EXPECT_EQ(explained->description(), "Phrase Scorer");
    EXPECT_EQ(explained->value(), hit.score);
    ASSERT_EQ(explained->details().size(), 1u);
    EXPECT_EQ(explained->details()[0].value(), hit.score);  // boost 1: the BM25 part is the whole score
    EXPECT_GT(hit.score, 0.0f);
  }
  auto miss = ab.explain(*searcher, {0, 4});
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(*miss.error().text(), "Document #(4) does not match");
  auto absent = ab.explain(*searcher, {2, 0});
  ASSERT_TRUE(absent.has_value());  // segment 2 holds "x a b"

  // A boost scales the score; the explanation's BM25 part stays unboosted.
  const Boost boosted(ab.clone_boxed(), 2.0f);
  const auto boosted_hits = hits_of(*searcher, boosted);
  for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(boosted_hits[i].score, 2.0f * hits[i].score);

  // Without scoring every match scores 0.
  auto unscored = ab.weight(*searcher, false);
  ASSERT_TRUE(unscored.has_value());
  auto scorer = (*unscored)->scorer(searcher->segment_reader(0), 1.0f);
  ASSERT_TRUE(scorer.has_value());
  std::size_t seen = 0;
  for (DocId d = (*scorer)->doc(); d != END_OF_DOCS; d = (*scorer)->advance(), ++seen) {
    EXPECT_EQ((*scorer)->score(), 0.0f);
  }
  EXPECT_EQ(seen, 3u);
}

// Random texts over three words, some long enough that a word's positions
// in one document fill several positions blocks and many documents share a
// block: every phrase's frequencies match a count over the words themselves.
TEST(PhraseScorer, RandomTextsMatchACountOverTheWords) {
  std::mt19937 rng(41);
  std::vector<std::vector<std::string>> texts;
  std::vector<TestDoc> docs;
  for (int d = 0; d < 700; ++d) {
    const std::size_t len = rng() % 30 == 0 ? 100 + rng() % 400 : 1 + rng() % 12;
    std::vector<std::string> words;
    std::string text;
    for (std::size_t i = 0; i < len; ++i) {
      words.push_back(std::string(1, static_cast<char>('a' + rng() % 3)));
      text += words.back() + " ";
    }
    texts.push_back(std::move(words));
    docs.push_back({{kBody, text}});
  }
  TestIndex t;
  t.commit_segments({docs});
  const auto searcher = TestSearcher::open(t);
  using Words = std::vector<std::pair<std::size_t, std::string>>;
  for (const Words& words : {Words{{0, "a"}, {1, "b"}}, Words{{0, "a"}, {1, "a"}}, Words{{0, "a"}, {1, "b"}, {2, "c"}},
                             Words{{0, "c"}, {2, "a"}}, Words{{0, "b"}, {1, "a"}, {2, "b"}, {3, "a"}}}) {
    std::vector<std::pair<DocId, std::uint32_t>> want;
    for (std::size_t d = 0; d < texts.size(); ++d) {
      std::uint32_t count = 0;
      for (std::size_t start = 0; start < texts[d].size(); ++start) {
        count += std::all_of(words.begin(), words.end(), [&](const auto& w) {
          return start + w.first < texts[d].size() && texts[d][start + w.first] == w.second;
        });
      }
      if (count > 0) want.emplace_back(static_cast<DocId>(d), count);
    }
    EXPECT_EQ(frequencies(*searcher, phrase(words)), want) << words.size() << " words from " << words[0].second;
  }
}

// The pruning walk leaves out documents whose smallest term frequency bounds
// their score at or below the threshold; it must hand a top-k collector
// exactly the (document, score) pairs the plain walk hands it, so that the
// thresholds and the results stay the same. Texts of skewed word counts and
// lengths (some filling several positions blocks), phrases with a repeated
// word, three words, a gap and slop, several k and a negative boost (which
// turns the bound off).
TEST(PhraseScorer, PruningWalkOffersWhatThePlainWalkOffers) {
  std::mt19937 rng(59);
  std::vector<TestDoc> docs;
  for (int d = 0; d < 1500; ++d) {
    const std::size_t len = rng() % 20 == 0 ? 130 + rng() % 600 : 2 + rng() % 40;
    // Each document leans to a word of its own, so the frequencies differ widely.
    const char lean = static_cast<char>('a' + rng() % 3);
    std::string text;
    for (std::size_t i = 0; i < len; ++i) text += std::string(1, rng() % 2 ? lean : static_cast<char>('a' + rng() % 4)) + " ";
    docs.push_back({{kBody, text}});
  }
  TestIndex t;
  t.commit_segments({docs});
  const auto searcher = TestSearcher::open(t);
  const auto& segment = searcher->segment_reader(0);
  using Words = std::vector<std::pair<std::size_t, std::string>>;
  const std::pair<Words, std::uint32_t> cases[] = {
      {{{0, "a"}, {1, "b"}}, 0}, {{{0, "a"}, {1, "a"}}, 0}, {{{0, "b"}, {1, "c"}, {2, "a"}}, 0},
      {{{0, "c"}, {2, "a"}}, 0}, {{{0, "a"}, {1, "b"}}, 2},  {{{0, "d"}, {1, "c"}, {2, "d"}}, 1},
  };
  for (const auto& [words, slop] : cases) {
    std::vector<std::pair<std::size_t, schema::Term>> terms;
    std::vector<schema::Term> plain_terms;
    for (const auto& [offset, word] : words) {
      terms.emplace_back(offset, schema::term_from_field_text(kBody, word));
      plain_terms.push_back(terms.back().second);
    }
    auto bm25 = scoring::Bm25Weight::for_terms(SearcherStatistics(*searcher), plain_terms);
    ASSERT_TRUE(bm25.has_value());
    const PhraseWeight weight(terms, *bm25, slop, true);
    for (const std::size_t k : {1, 4, 20}) {
      for (const Score boost : {1.0f, -1.0f}) {
        // A top-k collector: the threshold is the k-th best score once k are kept.
        const auto walk = [&](auto run) {
          std::vector<std::pair<DocId, Score>> offered;
          std::vector<Score> kept;
          run([&](DocId d, Score s) -> Score {
            offered.emplace_back(d, s);
            kept.insert(std::upper_bound(kept.begin(), kept.end(), s, std::greater<>()), s);
            if (kept.size() > k) kept.pop_back();
            return kept.size() < k ? std::numeric_limits<Score>::lowest() : kept.back();
          });
          return offered;
        };
        const auto plain = walk([&](auto offer) {
          auto scorer = weight.phrase_scorer(segment, boost);
          ASSERT_TRUE(scorer.has_value() && scorer->has_value());
          Score threshold = std::numeric_limits<Score>::lowest();
          for (DocId d = (*scorer)->doc(); d != END_OF_DOCS; d = (*scorer)->advance()) {
            if ((*scorer)->score() > threshold) threshold = offer(d, (*scorer)->score());
          }
        });
        const auto pruned = walk([&](auto offer) {
          auto scorer = weight.phrase_scorer(segment, boost);
          ASSERT_TRUE(scorer.has_value() && scorer->has_value());
          for_each_pruning_scored(**scorer, std::numeric_limits<Score>::lowest(), offer);
        });
        ASSERT_GT(plain.size(), k) << words[0].second << words[1].second << " slop " << slop;
        EXPECT_EQ(pruned, plain) << words[0].second << words[1].second << " slop " << slop << " k " << k << " boost "
                                 << boost;
      }
    }
  }
}

TEST(PhraseQuery, FieldWithoutPositionsIsASchemaError) {
  using namespace schema;
  SchemaBuilder b;
  (void)b.append_text_field("title", TextOptions{TextFieldIndexing{IndexRecordOption::Freq, true, "default"}, true});
  TestIndex t(std::move(b).finish());
  t.commit_segments({{{{Field{0}, "a b"}}}});
  const auto searcher = TestSearcher::open(t);
  auto weight = phrase({{0, "a"}, {1, "b"}}, Field{0}).weight(*searcher, true);
  ASSERT_FALSE(weight.has_value());
  EXPECT_EQ(weight.error().kind(), TesseraError::Kind::SchemaError);
  EXPECT_EQ(*weight.error().text(), "Applied phrase query on field \"title\", which does not have positions indexed");
}

TEST(PhraseQuery, DebugFormAndTerms) {
  const PhraseQuery q = phrase({{1, "b"}, {0, "a"}});
  EXPECT_EQ(q.debug(),
            "PhraseQuery { field: Field(0), phrase_terms: [(0, Term(type=Str, field=0, \"a\")), "
            "(1, Term(type=Str, field=0, \"b\"))], slop: 0 }");
  QueryTerms terms;
  q.query_terms(terms);
  EXPECT_EQ(terms.size(), 2u);
  for (const auto& [term, positions] : terms) EXPECT_TRUE(positions);
}

// The steps over random increasing lists of every length up to 40, sparse
// and dense, against std::set_intersection: the four-at-a-time comparison
// must count each common value once, whatever block boundaries fall where.
TEST(PositionSteps, MatchASetIntersection) {
  using V = std::vector<std::uint32_t>;
  std::mt19937 rng(3);
  auto random_list = [&](std::size_t n, std::uint32_t spread) {
    V v;
    std::uint32_t x = rng() % 3;
    for (std::size_t i = 0; i < n; ++i) v.push_back(x += 1 + rng() % spread);
    return v;
  };
  for (int round = 0; round < 4000; ++round) {
    const V a = random_list(rng() % 41, 1 + rng() % 6);
    const V b = random_list(rng() % 41, 1 + rng() % 6);
    V expected;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(expected));
    ASSERT_EQ(count_common_positions(a, b), expected.size()) << "round " << round;
    ASSERT_EQ(has_common_position(a, b), !expected.empty()) << "round " << round;
    V out(a.size());
    out.resize(intersect_positions_into(a, b, out.data()));
    ASSERT_EQ(out, expected) << "round " << round;
    V running = a;  // in place, as the scorer steps
    running.resize(intersect_positions_into(running, b, running.data()));
    ASSERT_EQ(running, expected) << "round " << round;
  }
}

TEST(PositionSteps, Table) {
  using V = std::vector<std::uint32_t>;
  struct Case {
    V running;
    V compared;
    std::uint32_t slop;
    V kept;
  } cases[] = {
      {{1, 3, 5}, {3, 4, 5}, 0, {3, 5}},
      {{}, {1}, 0, {}},
      {{1, 2}, {}, 0, {}},
      {{1, 5}, {2, 6, 9}, 1, {2, 6}},    // each q needs a p within slop below it
      {{1, 5}, {1, 3}, 2, {1}},          // p == q is kept; 1 has served, 5 lies above 3
      {{4}, {5, 6}, 2, {5}},             // one p serves one q
      {{0}, {0, 1}, 5, {0}},             // q - slop stops at 0
      {{7}, {3}, 10, {}},                // p above q never serves
      {{2, 3}, {4}, 1, {4}},
  };
  for (const Case& c : cases) {
    V running = c.running;
    running.resize(c.slop == 0 ? intersect_positions_into(running, c.compared, running.data())
                               : intersect_positions_with_slop_into(running, c.compared, c.slop, running.data()));
    EXPECT_EQ(running, c.kept) << "slop " << c.slop;
  }
  EXPECT_EQ(count_common_positions(V{1, 2, 3, 8}, V{2, 3, 4, 8}), 3u);
  EXPECT_TRUE(has_common_position(V{1, 9}, V{5, 9}));
  EXPECT_FALSE(has_common_position(V{1, 9}, V{5, 8}));
}

}  // namespace
}  // namespace tessera::query
