// BM25 arithmetic: exact single-precision bits, one operation at a time.
#include <bit>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/fieldnorm/code.h"
#include "tessera/scoring/bm25.h"

namespace tessera::scoring {
namespace {

TEST(Bm25, ConstantsAndScoringDisabled) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(BM25_K1_PLUS_1), 0x400CCCCDu);
  // What a weight built with scoring disabled gives every document.
  const Bm25Weight w = Bm25Weight::from_idf(Explanation("<no score>", 1.0f), 1.0f);
  EXPECT_EQ(w.weight(), 2.2f);
  EXPECT_EQ(w.cache()[1], 1.2f);
  // Norm id 1 is a field of one token, so its cache entry is (0.75 + 0.25) * 1.2, and one
  // occurrence scores 1 / (1.2 + 1) * 2.2 = 1.
  EXPECT_EQ(w.score(1, 1), 1.0f);
  for (std::size_t id = 0; id < 256; ++id) {
    const float length = static_cast<float>(fieldnorm::id_to_fieldnorm(static_cast<std::uint8_t>(id)));
    ASSERT_EQ(w.cache()[id], (length * 0.75f + 0.25f) * 1.2f);
  }
}

TEST(Bm25, Idf) {
  struct Case {
    std::uint64_t n, total;
  };
  for (const Case c : {Case{0, 1000}, Case{1, 1}, Case{3, 10}, Case{999'999, 1'000'000}, Case{0, 0}}) {
    // The subtraction is done on integers, before the conversion to float. For 3 of 10 documents x
    // is 7.5 / 3.5, about 2.143, and the idf is ln(3.143), about 1.145.
    const float x = (static_cast<float>(c.total - c.n) + 0.5f) / (static_cast<float>(c.n) + 0.5f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(idf(c.n, c.total)), std::bit_cast<std::uint32_t>(std::log(x + 1.0f)));
  }
  EXPECT_EQ(idf(0, 1000), std::log(2.0f * 1000 + 2.0f));
  // A count above the total would wrap in the unsigned subtraction, so idf() stops instead of
  // returning a number.
  EXPECT_DEATH((void)idf(2, 1), "more documents");
}

TEST(Bm25, ScoreOrderBoostAndMaxScore) {
  const float avgdl = 7.3f;
  const Bm25Weight w = Bm25Weight::for_one_term(17, 4000, avgdl);
  EXPECT_EQ(w.idf_value(), idf(17, 4000));
  EXPECT_EQ(w.weight(), idf(17, 4000) * 2.2f);
  EXPECT_EQ(w.average_fieldnorm(), avgdl);
  for (std::uint8_t id : {0, 5, 41, 200, 255}) {
    for (std::uint32_t tf : {1u, 2u, 13u, 4294967295u}) {
      const float length = static_cast<float>(fieldnorm::id_to_fieldnorm(id));
      // The grouping matters because each float step can round: a rearranged formula may be equal
      // on paper and still differ in the last bit, which the comparison below would catch.
      const float norm = (length * 0.75f / avgdl + 0.25f) * 1.2f;
      const float t = static_cast<float>(tf);
      const float ratio = t / (norm + t);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(w.score(id, tf)), std::bit_cast<std::uint32_t>(ratio * w.weight()));
    }
  }
  const Bm25Weight boosted = w.boost_by(3.5f);
  EXPECT_EQ(boosted.weight(), 3.5f * w.weight());
  EXPECT_EQ(boosted.cache(), w.cache());
  EXPECT_EQ(boosted.idf_value(), w.idf_value());
}

TEST(Bm25, MaxScoreBoundsEveryScore) {
  for (const float avgdl : {0.5f, 1.0f, 7.3f, 1e6f}) {
    const Bm25Weight w = Bm25Weight::for_one_term(17, 4000, avgdl);
    // The longest field at the largest length-table frequency is no bound: a
    // short field with a moderate frequency scores higher.
    if (avgdl < 100.0f) {
      // At avgdl 7.3 the long field reaches about 0.89 of the weight and the one-token field about
      // 0.96. At avgdl 1e6 the long field comes out ahead, hence the limit of 100.
      EXPECT_LT(w.score(255, 2013265944u), w.score(1, 10)) << avgdl;
    }
    for (int id = 0; id < 256; ++id) {
      for (std::uint32_t tf : {1u, 10u, 255u, 100'000u, 2013265944u, 4294967295u}) {
        ASSERT_LE(w.score(static_cast<std::uint8_t>(id), tf), w.max_score()) << avgdl << " " << id << " " << tf;
      }
    }
    // Norm id 0 has the smallest cache entry, 0.25 * 1.2, and next to this frequency it vanishes
    // in rounding, so the bound is the weight itself.
    EXPECT_EQ(w.max_score(), w.score(0, 4294967295u));
    // A negative boost makes the scores zero or less, so zero is their upper bound.
    EXPECT_EQ(w.boost_by(-2.0f).max_score(), 0.0f);
  }
}

TEST(Bm25, FieldWithoutTokens) {
  // Documents but no tokens: avgdl 0, cache[0] NaN, every other entry infinite.
  const Bm25Weight w = Bm25Weight::for_one_term(1, 10, 0.0f);
  EXPECT_TRUE(std::isnan(w.cache()[0]));
  EXPECT_TRUE(std::isinf(w.cache()[1]));
  // The infinite norm in the denominator makes 3 / (inf + 3) exactly 0, so the score stays finite.
  EXPECT_EQ(w.score(1, 3), 0.0f);
}

// Statistics from a table; a term of field 9 fails.
class TableStatistics final : public Bm25Statistics {
 public:
  Result<std::uint64_t> total_num_docs() const override { return 1000u; }
  Result<std::uint64_t> total_num_tokens(schema::Field field) const override {
    if (field == schema::Field(9)) return std::unexpected(TesseraError::data_corruption("no tokens"));
    return 7300u;
  }
  // Ten documents per byte of text, so a test picks the frequency by the length of its term: "ab"
  // gives 20, and 101 letters give 1010, more than the 1000 documents above.
  Result<std::uint64_t> doc_freq(const schema::Term& term) const override {
    const auto text = term.as_str();
    return text ? static_cast<std::uint64_t>(text->size() * 10) : 0u;
  }
};

TEST(Bm25, ForTerms) {
  const TableStatistics stats;
  const std::vector<schema::Term> one{schema::term_from_field_text(schema::Field(0), "ab")};
  auto single = Bm25Weight::for_terms(stats, one);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->idf_value(), idf(20, 1000));
  EXPECT_EQ(single->average_fieldnorm(), 7300.0f / 1000.0f);
  ASSERT_EQ(single->idf_explanation().details().size(), 2u);
  EXPECT_EQ(single->idf_explanation().details()[0].value(), 20.0f);
  EXPECT_EQ(single->idf_explanation().details()[1].value(), 1000.0f);

  const std::vector<schema::Term> three{schema::term_from_field_text(schema::Field(0), "a"),
                                        schema::term_from_field_text(schema::Field(0), "abc"),
                                        schema::term_from_field_text(schema::Field(0), "abcdefg")};
  auto several = Bm25Weight::for_terms(stats, three);
  ASSERT_TRUE(several.has_value());
  // Float addition is not associative, so the expected sum is written in the order of the terms,
  // starting from 0.0f.
  EXPECT_EQ(several->idf_explanation(), Explanation("idf", ((0.0f + idf(10, 1000)) + idf(30, 1000)) + idf(70, 1000)));
  EXPECT_EQ(several->weight(), several->idf_value() * 2.2f);

  const std::vector<schema::Term> failing{schema::term_from_field_text(schema::Field(9), "a")};
  EXPECT_EQ(Bm25Weight::for_terms(stats, failing).error().kind(), TesseraError::Kind::DataCorruption);
  // A document frequency above the number of documents (a damaged term info)
  // is an error, not a stop.
  const std::vector<schema::Term> too_frequent{schema::term_from_field_text(schema::Field(0), std::string(101, 'x'))};
  EXPECT_EQ(Bm25Weight::for_terms(stats, too_frequent).error().kind(), TesseraError::Kind::DataCorruption);
  // An empty list and mixed fields are caller errors and stop the process, unlike bad statistics,
  // which come back as an error value.
  EXPECT_DEATH((void)Bm25Weight::for_terms(stats, {}), "Bm25 requires at least one term");
  const std::vector<schema::Term> mixed{schema::term_from_field_text(schema::Field(0), "a"),
                                        schema::term_from_field_text(schema::Field(1), "a")};
  EXPECT_DEATH((void)Bm25Weight::for_terms(stats, mixed), "All terms must belong to the same field.");
}

TEST(Bm25, TightBoundForFieldsWithNorms) {
  for (const float avgdl : {1.0f, 7.3f, 300.0f}) {
    const Bm25Weight w = Bm25Weight::for_one_term(17, 4000, avgdl);
    const float bound = w.max_score_with_norms();
    EXPECT_LT(bound, w.max_score());
    // Every frequency up to the longest length of each norm id stays below it.
    for (int id = 0; id < 256; ++id) {
      // A norm id stands for the lengths from its own up to one below the next id's, and the last
      // id for everything up to the 32-bit maximum.
      const std::uint32_t shortest = fieldnorm::id_to_fieldnorm(static_cast<std::uint8_t>(id));
      const std::uint32_t longest =
          id == 255 ? 0xFFFFFFFFu : fieldnorm::id_to_fieldnorm(static_cast<std::uint8_t>(id + 1)) - 1;
      for (std::uint32_t tf : {1u, 2u, 3u, 17u, shortest, longest, longest / 2}) {
        // A term cannot occur more often than its field has tokens, so larger frequencies are
        // outside this bound. For id 0 the longest length is 0 and nothing remains to check.
        if (tf == 0 || tf > longest) continue;
        ASSERT_LE(w.score(static_cast<std::uint8_t>(id), tf), bound) << avgdl << " " << id << " " << tf;
      }
    }
  }
}

TEST(Bm25, Explain) {
  const Bm25Weight w = Bm25Weight::for_one_term(5, 8, 3.375f).boost_by(2.0f);
  const Explanation e = w.explain(3, 2);
  EXPECT_EQ(e.value(), w.score(3, 2));
  // The positions in the tree are part of the check: detail 1 is the idf, and entries 3 and 4 of
  // detail 2 are the lengths.
  EXPECT_EQ(e.details()[1], w.idf_explanation());
  EXPECT_EQ(e.details()[2].details()[3].value(), 3.0f);  // dl
  EXPECT_EQ(e.details()[2].details()[4].value(), 3.375f);  // avgdl
}

TEST(Explanation, TreeAndRendering) {
  Explanation root("sum", 3.5f);
  root.add_context("Term=t");
  Explanation child("part", 1.5f);
  child.add_const("leaf", 2.0f);
  root.add_detail(child);
  root.add_const("other", 2.0f);
  const Explanation copy = root;
  EXPECT_EQ(copy, root);
  EXPECT_EQ(copy.details()[0].details()[0].description(), "leaf");
  // Each level indents by two more spaces, a node's context comes before its details, and whole
  // floats print without a decimal point.
  EXPECT_EQ(root.to_pretty_string(), "3.5 = sum\n  [Term=t]\n  1.5 = part\n    2 = leaf\n  2 = other\n");
}

}  // namespace
}  // namespace tessera::scoring
