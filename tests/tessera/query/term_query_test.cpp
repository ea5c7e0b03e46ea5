// Term query: weights, scorers, counts, explanations and BM25 over real segments.
#include "tessera/query/term_query.h"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "tessera/collector/top_score_collector.h"
#include "tests/support/segment_fixture.h"

namespace tessera::query {
namespace {

using namespace testing;
using collector::TopScoreCollector;
using schema::IndexRecordOption;

// Builds the query under test on the body field; Freq is the default because BM25 needs the term
// frequency, while a caller that only wants matches can pass Basic.
TermQuery body_term(std::string_view word, IndexRecordOption option = IndexRecordOption::Freq) {
  return TermQuery(schema::term_from_field_text(kBody, word), option);
}

// The score of the formulas, in single precision one operation at a time.
float reference_score(std::uint32_t tf, std::uint8_t fieldnorm_id, std::uint64_t num_docs, std::uint64_t doc_freq,
                      float avgdl) {
  const float numerator = static_cast<float>(num_docs - doc_freq) + 0.5f;
  const float denominator = static_cast<float>(doc_freq) + 0.5f;
  const float idf = std::log(numerator / denominator + 1.0f);
  const float weight = idf * 2.2f;
  const float length = static_cast<float>(fieldnorm::id_to_fieldnorm(fieldnorm_id));
  const float product = length * 0.75f;
  const float quotient = product / avgdl;
  const float norm = (quotient + 0.25f) * 1.2f;
  const float t = static_cast<float>(tf);
  const float ratio = t / (norm + t);
  return ratio * weight;
}

TEST(Bm25Reference, ScoresAreBitIdentical) {
  struct Case {
    std::uint32_t tf;
    std::uint8_t id;
    std::uint64_t num_docs, doc_freq;
    float avgdl;
  };
  // The rows reach for the edges of the arithmetic. A term in all documents (1 of 1) leaves 0.5 /
  // 1.5 inside the logarithm, and one in none (0 of 5) gives 5.5 / 0.5 + 1 = 12. The last row has
  // a frequency of 2^32 - 1, which a float can only hold rounded up to 2^32.
  for (const Case c : {Case{1, 1, 1, 1, 1.0f}, Case{3, 17, 1000, 10, 12.5f}, Case{1, 40, 1'000'000, 100'000, 37.1f},
                       Case{7, 41, 20, 19, 2.0f}, Case{250, 255, 5, 0, 3.3f}, Case{2, 0, 3, 2, 0.7f},
                       Case{4294967295u, 120, 1u << 31, 1, 1e6f}}) {
    // for_one_term takes the document frequency first and the total second, the reverse of
    // reference_score. Both are integers, so a swap would compile.
    const auto w = scoring::Bm25Weight::for_one_term(c.doc_freq, c.num_docs, c.avgdl);
    // Comparing the bit patterns demands the very same float. EXPECT_FLOAT_EQ would let a
    // difference of a few units in the last place pass.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(w.score(c.id, c.tf)),
              std::bit_cast<std::uint32_t>(reference_score(c.tf, c.id, c.num_docs, c.doc_freq, c.avgdl)))
        << c.tf << " " << int(c.id) << " " << c.num_docs << " " << c.doc_freq << " " << c.avgdl;
  }
}

// Two segments; "a" in five documents with various frequencies and lengths.
struct TwoSegments : ::testing::Test {
  TestIndex t;
  // Outer index is the segment, inner index the document id, and the tests turn hit addresses back
  // into texts that way. The body fields hold 13 + 14 = 27 tokens over 8 documents. "a" is in
  // documents 0 and 2 of the first segment and in 0, 1 and 3 of the second.
  std::vector<std::vector<TestDoc>> segments{
      {{{kBody, "a b c"}}, {{kBody, "b c d e f g"}}, {{kBody, "a a a b"}}, {{kTag, "x"}}},
      {{{kBody, "a"}}, {{kBody, "c c c c c c c c a a"}}, {{kBody, "b"}, {kTag, "y"}}, {{kBody, "a d"}}},
  };
  void SetUp() override { t.commit_segments(segments); }
};

TEST_F(TwoSegments, SearchScoresMatchTheFormulas) {
  const auto searcher = TestSearcher::open(t);
  // The limit of 10 is above the five matches, so nothing is cut off and the loop below checks the
  // score of each matching document.
  auto hits = searcher->search(body_term("a"), TopScoreCollector::with_limit(10));
  ASSERT_TRUE(hits.has_value()) << hits.error().debug();
  ASSERT_EQ(hits->size(), 5u);

  // N counts every document, T every body token; n the documents holding "a".
  std::uint64_t num_docs = 0, tokens = 0, doc_freq = 0;
  for (const auto& segment : segments) {
    for (const TestDoc& doc : segment) {
      ++num_docs;
      auto it = doc.find(kBody);
      // The document is counted before this skip, so one without a body still enlarges the divisor
      // of the average: 27 / 8 = 3.375, not 27 / 7.
      if (it == doc.end()) continue;
      const auto words = words_of(it->second);
      tokens += words.size();
      doc_freq += std::count(words.begin(), words.end(), "a") > 0 ? 1 : 0;
    }
  }
  const float avgdl = static_cast<float>(tokens) / static_cast<float>(num_docs);
  for (const auto& hit : *hits) {
    const auto words = words_of(segments[hit.address.segment_ord][hit.address.doc_id].at(kBody));
    const auto tf = static_cast<std::uint32_t>(std::count(words.begin(), words.end(), "a"));
    // The length goes through its one-byte id, which cannot tell all 32-bit lengths apart. The
    // scorer works from the id, so the reference has to start from the same rounded length and not
    // from words.size().
    const auto id = fieldnorm::fieldnorm_to_id(static_cast<std::uint32_t>(words.size()));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(hit.score),
              std::bit_cast<std::uint32_t>(reference_score(tf, id, num_docs, doc_freq, avgdl)));
  }
  for (std::size_t i = 1; i < hits->size(); ++i) EXPECT_GE((*hits)[i - 1].score, (*hits)[i].score);
}

TEST_F(TwoSegments, AbsentTermAndCounts) {
  const auto searcher = TestSearcher::open(t);
  const TermQuery absent = body_term("zzz");
  // The comparison holds only when the result carries a value and that value is zero, so an error
  // would fail here too.
  EXPECT_EQ(absent.count(*searcher), 0u);
  auto weight = absent.weight(*searcher, true);
  ASSERT_TRUE(weight.has_value());
  auto scorer = (*weight)->scorer(searcher->segment_reader(0), 1.0f);
  ASSERT_TRUE(scorer.has_value());
  // A term missing from the segment still yields a scorer, not an error. It stands at the end from
  // the start, so a caller can test doc() before any advance.
  EXPECT_EQ((*scorer)->doc(), END_OF_DOCS);
  // idf of an absent term: ln(2N + 2).
  auto specialized = absent.specialized_weight(*searcher, true);
  // With N = 8 and n = 0 the general formula gives 8.5 / 0.5 + 1 = 18, the same as 2 * 8 + 2, and
  // these steps are exact in float, so equality can be asked for.
  EXPECT_EQ(specialized->bm25_weight().idf_value(), std::log(2.0f * 8 + 2.0f));

  EXPECT_EQ(body_term("a").count(*searcher), 5u);
  EXPECT_EQ(body_term("c").count(*searcher), 3u);
  EXPECT_EQ(TermQuery(schema::term_from_field_text(kTag, "y"), IndexRecordOption::Basic).count(*searcher), 1u);
}

TEST_F(TwoSegments, CountWithDeletionsCountsLiveDocuments) {
  // Delete two of the three "a" documents of a fresh first segment.
  TestIndex d;
  // delete_docs returns changed metadata, and it is that value which has to be committed.
  // Committing what write_segment returned would leave the deletes out.
  auto first = delete_docs(*d.index, write_segment(*d.index, segments[0]), {0, 1}, 2);
  auto second = write_segment(*d.index, segments[1]);
  commit(*d.index, {first, second}, 2);
  const auto searcher = TestSearcher::open(d);
  // Of the deleted documents 0 and 1 only document 0 holds "a", so the count drops from 5 to 4.
  // "b" is in documents 0, 1 and 2 of the first segment and 2 of the second, so 4 drops to 2. A
  // count taken from the stored document frequency alone would still say 5 and 4.
  EXPECT_EQ(body_term("a").count(*searcher), 4u);
  EXPECT_EQ(body_term("b").count(*searcher), 2u);
  // Deleted documents never reach the hits.
  auto hits = searcher->search(body_term("a"), TopScoreCollector::with_limit(10));
  ASSERT_TRUE(hits.has_value());
  for (const auto& hit : *hits) EXPECT_NE(hit.address, (reader::DocAddress{0, 0}));
  EXPECT_EQ(hits->size(), 4u);
}

TEST_F(TwoSegments, UnindexedFieldIsASchemaError) {
  const auto searcher = TestSearcher::open(t);
  const TermQuery q(schema::term_from_field_text(kNote, "first"), IndexRecordOption::Basic);
  auto weight = q.weight(*searcher, true);
  ASSERT_FALSE(weight.has_value());
  EXPECT_EQ(weight.error().kind(), TesseraError::Kind::SchemaError);
  EXPECT_EQ(*weight.error().text(), "Field \"note\" is not indexed.");
  // Counting reports the failure as well, so a caller can tell an unusable field from a term with
  // no matches.
  EXPECT_FALSE(q.count(*searcher).has_value());
}

TEST_F(TwoSegments, ScoringDisabledScoresOne) {
  const auto searcher = TestSearcher::open(t);
  auto weight = body_term("a").weight(*searcher, false);
  ASSERT_TRUE(weight.has_value());
  std::vector<DocId> docs;
  // The callback gets ids local to the segment, so the expected list is {0, 2} for the first
  // segment alone, in ascending order.
  ASSERT_TRUE((*weight)->for_each(searcher->segment_reader(0), [&](DocId d, Score s) {
    docs.push_back(d);
    EXPECT_EQ(s, 1.0f);
  }));
  EXPECT_EQ(docs, (std::vector<DocId>{0, 2}));
}

TEST_F(TwoSegments, Explain) {
  const auto searcher = TestSearcher::open(t);
  const TermQuery q = body_term("a");
  auto hits = searcher->search(q, TopScoreCollector::with_limit(1));
  ASSERT_TRUE(hits.has_value());
  const reader::DocAddress best = hits->front().address;
  auto explanation = q.explain(*searcher, best);
  ASSERT_TRUE(explanation.has_value()) << explanation.error().debug();
  EXPECT_EQ(explanation->description(), "TermQuery, product of...");
  EXPECT_EQ(explanation->value(), hits->front().score);
  EXPECT_EQ(explanation->context(), std::vector<std::string>{"Term=Term(type=Str, field=0, \"a\")"});
  ASSERT_EQ(explanation->details().size(), 3u);
  EXPECT_EQ(explanation->details()[0].description(), "(K1+1)");
  EXPECT_EQ(explanation->details()[0].value(), 2.2f);
  const Explanation& idf = explanation->details()[1];
  EXPECT_EQ(idf.description(), "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  ASSERT_EQ(idf.details().size(), 2u);
  EXPECT_EQ(idf.details()[0].description(), "n, number of docs containing this term");
  // Both figures cover the whole searcher and not just the segment of the hit, as for the score
  // itself: 5 of 8 documents.
  EXPECT_EQ(idf.details()[0].value(), 5.0f);
  EXPECT_EQ(idf.details()[1].description(), "N, total number of docs");
  EXPECT_EQ(idf.details()[1].value(), 8.0f);
  const Explanation& freq = explanation->details()[2];
  EXPECT_EQ(freq.description(), "freq / (freq + k1 * (1 - b + b * dl / avgdl))");
  std::vector<std::string> names;
  for (const auto& child : freq.details()) names.push_back(child.description());
  EXPECT_EQ(names, (std::vector<std::string>{"freq, occurrences of term within document", "k1, term saturation parameter",
                                             "b, length normalization parameter", "dl, length of field",
                                             "avgdl, average length of field"}));
  EXPECT_EQ(freq.details()[1].value(), 1.2f);
  EXPECT_EQ(freq.details()[2].value(), 0.75f);
  EXPECT_EQ(freq.details()[4].value(), 27.0f / 8.0f);
  // Exact equality with the search score is possible because (2.2 * idf) * freq differs from the
  // scoring order only by swapping factors, which leaves a float product unchanged. Grouping it as
  // 2.2 * (idf * freq) could alter the last bit.
  EXPECT_EQ(explanation->value(), 2.2f * idf.value() * freq.value());

  // Document 1 of the first segment exists but has no "a". Document 7 further down lies past the
  // four documents of its segment, and it must give the same kind of message.
  auto missing = q.explain(*searcher, reader::DocAddress{0, 1});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), TesseraError::Kind::InvalidArgument);
  EXPECT_EQ(*missing.error().text(), "Document #(1) does not match");
  auto weight = q.weight(*searcher, true);
  EXPECT_EQ(*(*weight)->explain(searcher->segment_reader(1), 7).error().text(), "Document #(7) does not match");
}

// Counts the weights it builds.
class CountingQuery final : public Query {
 public:
  // The counter belongs to the test and must outlive the query. Going through a pointer lets the
  // const weight() count, and clones add to the same total.
  explicit CountingQuery(int* built) : built_(built) {}
  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<CountingQuery>(built_); }
  void debug_to(std::string& out) const override { out += "CountingQuery"; }
  Result<BoxedWeight> weight(const reader::Searcher& searcher, bool scoring_enabled) const override {
    ++*built_;
    return body_term("a").weight(searcher, scoring_enabled);
  }

 private:
  int* built_;
};

TEST_F(TwoSegments, ExplainRefusesAnOrdinalBeforeBuildingAWeight) {
  const auto searcher = TestSearcher::open(t);
  int built = 0;
  const CountingQuery q(&built);
  EXPECT_TRUE(q.explain(*searcher, reader::DocAddress{1, 0}).has_value());
  EXPECT_EQ(built, 1);
  // The searcher has segments 0 and 1, so ordinal 2 is just past the end. The counter staying at 1
  // shows that the address is checked before weight() is called.
  auto refused = q.explain(*searcher, reader::DocAddress{2, 0});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), TesseraError::Kind::InvalidArgument);
  EXPECT_EQ(built, 1);
}

TEST(TermQuery, DebugFormAndTerms) {
  const TermQuery q = body_term("abc");
  EXPECT_EQ(q.debug(), "TermQuery(Term(type=Str, field=0, \"abc\"))");
  EXPECT_EQ(q.clone_boxed()->debug(), q.debug());
  QueryTerms terms;
  // The term is already present with true, so the checks below show that query_terms stores false
  // over it. A plain emplace inside query_terms would leave the old flag.
  terms.emplace(schema::term_from_field_text(kBody, "abc"), true);
  q.query_terms(terms);
  EXPECT_EQ(terms.size(), 1u);
  EXPECT_FALSE(terms.begin()->second);
}

}  // namespace
}  // namespace tessera::query
