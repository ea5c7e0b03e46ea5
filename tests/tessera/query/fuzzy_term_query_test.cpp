// Fuzzy term queries over real segments: the automaton walk of the term
// dictionary, the errors of the weight, constant scores and explanations.
#include "tessera/query/fuzzy_term_query.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tessera/query/boost_query.h"
#include "tests/support/segment_fixture.h"
#include "tests/tessera/query/matches.h"

namespace tessera::query {
namespace {

using namespace testing;

FuzzyTermQuery fuzzy(std::string_view text, std::uint8_t distance, bool transposition, bool prefix) {
  return FuzzyTermQuery(schema::term_from_field_text(kBody, text), distance, transposition, prefix);
}

// Two segments of five documents each, so a document id such as 4 means dog in the first and cat
// cut cot in the second. The tag document holds the word cat in another field and must never match
// a body query.
struct Words : ::testing::Test {
  TestIndex t;
  void SetUp() override {
    t.commit_segments({
        {{{kBody, "cat"}}, {{kBody, "cats"}}, {{kBody, "cart"}}, {{kBody, "batch"}}, {{kBody, "dog"}}},
        {{{kBody, "ab"}}, {{kBody, "ba"}}, {{kBody, "caterpillar"}}, {{kTag, "cat"}}, {{kBody, "cat cut cot"}}},
    });
  }
};

TEST_F(Words, MatchesByDistanceTranspositionAndPrefix) {
  const auto searcher = TestSearcher::open(t);
  // In prefix mode some beginning of the term has to be within the distance: batch matches cat at
  // distance 1 because bat is one substitution away, but as a whole word it is too far. An empty
  // prefix matches every body term, and the tag document still stays out.
  struct Case {
    const char* text;
    std::uint8_t distance;
    bool transposition;
    bool prefix;
    std::vector<std::string> matches;  // stored body texts, in address order
  } cases[] = {
      {"cat", 1, false, true, {"cat", "cats", "cart", "batch", "caterpillar", "cat cut cot"}},
      {"cat", 1, false, false, {"cat", "cats", "cart", "cat cut cot"}},
      {"cat", 0, false, false, {"cat", "cat cut cot"}},
      {"cat", 0, false, true, {"cat", "cats", "caterpillar", "cat cut cot"}},
      {"ab", 1, false, false, {"ab"}},  // ba is two edits away without transposition
      {"ab", 1, true, false, {"ab", "ba"}},
      {"dgo", 2, false, false, {"dog"}},
      {"", 0, false, true, {"cat", "cats", "cart", "batch", "dog", "ab", "ba", "caterpillar", "cat cut cot"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matched_texts(*searcher, fuzzy(c.text, c.distance, c.transposition, c.prefix), kBody), c.matches)
        << c.text << " d=" << int(c.distance) << " transposition=" << c.transposition << " prefix=" << c.prefix;
  }
}

TEST_F(Words, EveryMatchScoresTheBoostAndExplainsAsOne) {
  const auto searcher = TestSearcher::open(t);
  // Each match scores a constant 1, so the boost of 3 is the entire score, whatever the edit
  // distance: cat and cart score alike.
  const Boost boosted(std::make_unique<FuzzyTermQuery>(fuzzy("cat", 1, false, false)), 3.0f);
  const auto hits = hits_of(*searcher, boosted);
  ASSERT_EQ(hits.size(), 4u);
  for (const auto& hit : hits) EXPECT_EQ(hit.score, 3.0f);

  // A document holding three matching terms is one hit (cat cut cot).
  EXPECT_EQ(fuzzy("cat", 1, false, false).count(*searcher), 4u);

  // The address is segment 1, document 4, which is cat cut cot.
  auto explanation = boosted.explain(*searcher, {1, 4});
  ASSERT_TRUE(explanation.has_value()) << explanation.error().debug();
  // This weight comes from the query without the boost, so its explanation shows the plain value
  // of 1.
  const auto weight = fuzzy("cat", 1, false, false).weight(*searcher, true);
  ASSERT_TRUE(weight.has_value());
  auto inner = (*weight)->explain(searcher->segment_reader(1), 4);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->description(), "AutomatonScorer");
  EXPECT_EQ(inner->value(), 1.0f);
  // The same document id in the other segment is dog. A document that does not match is reported
  // as an error, not as an explanation with value 0.
  auto miss = (*weight)->explain(searcher->segment_reader(0), 4);  // dog
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error().kind(), TesseraError::Kind::InvalidArgument);
  EXPECT_EQ(*miss.error().text(), "Document does not exist");
}

TEST_F(Words, DeletedDocumentsAreNotCounted) {
  TestIndex d;
  const std::vector<TestDoc> docs = {{{kBody, "cat"}}, {{kBody, "cats"}}, {{kBody, "dog"}}};
  // Document 1, cats, is deleted. It would match the query, so both the count and the hits would
  // be 2 if deletions were ignored.
  commit(*d.index, {delete_docs(*d.index, write_segment(*d.index, docs), {1}, 2)}, 2);
  const auto searcher = TestSearcher::open(d);
  EXPECT_EQ(fuzzy("cat", 1, false, true).count(*searcher), 1u);
  EXPECT_EQ(hits_of(*searcher, fuzzy("cat", 1, false, true)).size(), 1u);
}

TEST_F(Words, WeightErrors) {
  const auto searcher = TestSearcher::open(t);
  // Distances 0, 1 and 2 are accepted with either transposition setting. The constructor takes any
  // distance and any term; errors come only from weight().
  for (std::uint8_t d = 0; d <= 2; ++d) {
    for (bool transposition : {false, true}) EXPECT_TRUE(fuzzy("x", d, transposition, false).weight(*searcher, true));
  }
  auto too_far = fuzzy("cat", 3, false, false).weight(*searcher, true);
  ASSERT_FALSE(too_far.has_value());
  EXPECT_EQ(too_far.error().kind(), TesseraError::Kind::InvalidArgument);
  // The upper end of the range in the message is excluded, so 2 is the largest distance allowed.
  EXPECT_EQ(*too_far.error().text(), "Levenshtein distance of 3 is not allowed. Choose a value in the 0..3 range");

  const std::string expected = "The fuzzy term query requires a string term.";
  // A numeric term, a text term whose byte 0xFF cannot occur in UTF-8, and a term made from raw
  // bytes all fail with the same message.
  for (const schema::Term& term : {schema::term_from_field_u64(kBody, 7), schema::term_from_field_text(kBody, "\xFF"),
                                   schema::Term::from_bytes(std::vector<std::uint8_t>{0, 0, 0, 0})}) {
    auto weight = FuzzyTermQuery(term, 1, false, false).weight(*searcher, true);
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().kind(), TesseraError::Kind::InvalidArgument);
    EXPECT_EQ(*weight.error().text(), expected);
  }
}

TEST(FuzzyTermQuery, DebugForm) {
  EXPECT_EQ(FuzzyTermQuery(schema::term_from_field_text(kBody, "cat"), 1, false, true).debug(),
            "FuzzyTermQuery { term: Term(type=Str, field=0, \"cat\"), distance: 1, transposition_cost_one: false, "
            "prefix: true }");
}

// The builder table is made once, by whichever first user gets there; the
// others wait and then share it.
TEST(FuzzyTermQuery, BuildersAreSharedByConcurrentFirstUsers) {
  std::vector<std::thread> threads;
  // Both vectors get their full size before a thread starts, so no element moves while threads
  // write, and each thread touches only its own index.
  std::vector<const levenshtein::LevenshteinBuilder*> seen(8);
  std::vector<char> matched(8);  // not vector<bool>: each thread writes its own byte
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs. The
    // vectors are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, i] {
      seen[i] = levenshtein_builder(2, true);
      // kitten to sitting takes three edits, one more than the builder's distance of 2. sittn
      // takes two: k becomes s and the e is dropped.
      matched[i] = seen[i]->build_dfa("kitten")->matches("sitting") == false &&
                   seen[i]->build_dfa("kitten")->matches("sittn");
    });
  }
  // The results may be read only after every thread has been joined, which also makes their writes
  // visible here.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Equal pointers show that all threads got one shared table, not equal copies.
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_TRUE(matched[i]);
  }
  // A distance without a builder gives null, so callers have to check before using the result.
  EXPECT_EQ(levenshtein_builder(3, false), nullptr);
  EXPECT_EQ(levenshtein_builder(1, true)->max_distance(), 1);
  EXPECT_TRUE(levenshtein_builder(1, true)->transposition_cost_one());
}

}  // namespace
}  // namespace tessera::query
