// Range queries over u64, i64 and text terms of real segments.
#include "tessera/query/range_query.h"

#include <gtest/gtest.h>

#include "tessera/query/boost_query.h"
#include "tests/support/segment_fixture.h"
#include "tests/tessera/query/matches.h"

namespace tessera::query {
namespace {

using namespace testing;
using schema::Field;

// Range queries run over two small segments with known values, and the expectations name the
// documents that must match. These field numbers must follow the order in which range_schema adds
// its fields, since documents, bounds and queries address fields by number alone. The tests also
// cover a value type that differs from the field's, constant scores, deleted documents and the
// debug form.
constexpr Field kName{0};   // text, raw, stored: names the document
constexpr Field kSize{1};   // u64, indexed
constexpr Field kDelta{2};  // i64, indexed
constexpr Field kPlain{3};  // u64, not indexed

schema::Schema range_schema() {
  using namespace schema;
  SchemaBuilder b;
  (void)b.append_text_field("name", TextOptions{TextFieldIndexing{IndexRecordOption::Basic, false, "raw"}, true});
  b.append_field(FieldEntry::new_unchecked("size", FieldType::u64(NumericOptions{true, false, std::nullopt, false})));
  b.append_field(FieldEntry::new_unchecked("delta", FieldType::i64(NumericOptions{true, false, std::nullopt, false})));
  // Differs from size in the first option alone, which is what leaves the field without terms.
  b.append_field(FieldEntry::new_unchecked("plain", FieldType::u64(NumericOptions{false, false, std::nullopt, false})));
  return std::move(b).finish();
}

// The size is stored under plain as well, so an empty result on that field comes from the missing
// index and not from missing values.
schema::Document doc(std::string name, std::uint64_t size, std::int64_t delta) {
  schema::Document d;
  d.add_text(kName, std::move(name));
  d.add_u64(kSize, size);
  d.add_i64(kDelta, delta);
  d.add_u64(kPlain, size);
  return d;
}

struct Numbers : ::testing::Test {
  TestIndex t{range_schema()};
  // Sizes are 5, 3, 5 in the first segment and 9, 4, 6 in the second. They are unsorted and 5
  // occurs twice, so a range has to gather documents from several terms and from both segments.
  void SetUp() override {
    commit(*t.index,
           {index_documents(*t.index, {doc("a", 5, -3), doc("b", 3, -1), doc("c", 5, 0)}),
            index_documents(*t.index, {doc("d", 9, 2), doc("e", 4, 7), doc("f", 6, -4)})},
           1);
  }
};

// The term is built for size, so this helper fits bounds on that field; i does the same for delta.
TermBound u(fst::Bound::Kind kind, std::uint64_t v) { return {kind, schema::term_from_field_u64(kSize, v)}; }
TermBound i(fst::Bound::Kind kind, std::int64_t v) { return {kind, schema::term_from_field_i64(kDelta, v)}; }

TEST_F(Numbers, BoundsTable) {
  using K = fst::Bound::Kind;
  const auto searcher = TestSearcher::open(t);
  struct Case {
    // With both ends excluded, 3 to 9 drops b and d, which sit on the ends, and keeps 5, 5, 4 and
    // 6. An inverted range such as 8 to 2 is no error and matches nothing.
    RangeQuery query;
    // For delta from -3 to 2, f with -4 and e with 7 fall outside. Plain two's complement bytes
    // would sort -3 above 2 and leave this range empty.
    std::vector<std::string> names;
  } cases[] = {
      {RangeQuery(kSize, schema::TermType::U64, u(K::Included, 5), u(K::Included, 5)), {"a", "c"}},
      {RangeQuery(kSize, schema::TermType::U64, u(K::Excluded, 5), u(K::Included, 5)), {}},
      {RangeQuery(kSize, schema::TermType::U64, u(K::Included, 5), u(K::Excluded, 5)), {}},
      {RangeQuery(kSize, schema::TermType::U64, u(K::Included, 8), u(K::Included, 2)), {}},
      {RangeQuery(kSize, schema::TermType::U64, u(K::Excluded, 3), u(K::Excluded, 9)), {"a", "c", "e", "f"}},
      {RangeQuery(kSize, schema::TermType::U64, TermBound::unbounded(), u(K::Included, 4)), {"b", "e"}},
      {RangeQuery(kSize, schema::TermType::U64, u(K::Included, 6), TermBound::unbounded()), {"d", "f"}},
      {RangeQuery(kSize, schema::TermType::U64, TermBound::unbounded(), TermBound::unbounded()),
       {"a", "b", "c", "d", "e", "f"}},
      // The sign-flipped encoding keeps negative numbers below positive ones.
      {RangeQuery(kDelta, schema::TermType::I64, i(K::Included, -3), i(K::Included, 2)), {"a", "b", "c", "d"}},
      {RangeQuery(kDelta, schema::TermType::I64, TermBound::unbounded(), i(K::Excluded, 0)), {"a", "b", "f"}},
      {RangeQuery(kName, schema::TermType::Str, TermBound::included(schema::term_from_field_text(kName, "b")),
                  TermBound::excluded(schema::term_from_field_text(kName, "e"))),
       {"b", "c", "d"}},
      // An unindexed field has no terms: nothing matches, and nothing fails.
      {RangeQuery(kPlain, schema::TermType::U64, TermBound::unbounded(), TermBound::unbounded()), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(matched_texts(*searcher, c.query, kName), c.names) << c.query.debug();
}

TEST_F(Numbers, ValueTypeMustBeTheFieldsOwn) {
  const auto searcher = TestSearcher::open(t);
  // Construction accepts the mismatch; it surfaces when the weight is built against the searcher's
  // schema. Two open bounds carry no term, so the value type is the one thing that can disagree.
  const RangeQuery query(kSize, schema::TermType::I64, TermBound::unbounded(), TermBound::unbounded());
  auto weight = query.weight(*searcher, true);
  ASSERT_FALSE(weight.has_value());
  EXPECT_EQ(weight.error().kind(), TesseraError::Kind::SchemaError);
  EXPECT_EQ(*weight.error().text(), "Create a range query of the type I64, when the field given was of type U64");
}

TEST_F(Numbers, ConstantScoresExplanationsAndDeletions) {
  using K = fst::Bound::Kind;
  const auto searcher = TestSearcher::open(t);
  const RangeQuery fives(kSize, schema::TermType::U64, u(K::Included, 5), u(K::Included, 5));
  // Boost takes ownership of its inner query, so it gets a clone and fives stays usable below.
  const Boost boosted(fives.clone_boxed(), 2.5f);
  // A range match scores a constant 1, so the boosted score is the boost itself.
  for (const auto& hit : hits_of(*searcher, boosted)) EXPECT_EQ(hit.score, 2.5f);

  auto weight = boosted.weight(*searcher, true);
  ASSERT_TRUE(weight.has_value());
  // Document 2 of the first segment is c, with size 5. The explanation has no details because the
  // score is constant; document 1 is b, with size 3, and gets an error instead.
  auto explained = fives.explain(*searcher, {0, 2});
  ASSERT_TRUE(explained.has_value()) << explained.error().debug();
  EXPECT_EQ(explained->description(), "RangeQuery");
  EXPECT_EQ(explained->value(), 1.0f);
  EXPECT_TRUE(explained->details().empty());
  auto miss = fives.explain(*searcher, {0, 1});
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(*miss.error().text(), "Document #(1) does not match");

  // Deleted documents stay in the bit set; counts drop them.
  TestIndex d{range_schema()};
  const auto meta = index_documents(*d.index, {doc("a", 5, 0), doc("b", 5, 0), doc("c", 5, 0)});
  // Three documents share size 5 and ids 0 and 2 are deleted, which leaves b as the single live
  // match.
  commit(*d.index, {delete_docs(*d.index, meta, {0, 2}, 2)}, 2);
  const auto with_deletes = TestSearcher::open(d);
  EXPECT_EQ(fives.count(*with_deletes), 1u);
  EXPECT_EQ(matched_texts(*with_deletes, fives, kName), std::vector<std::string>{"b"});
}

TEST(RangeQuery, DebugForm) {
  const RangeQuery query(kSize, schema::TermType::U64, TermBound::included(schema::term_from_field_u64(kSize, 5)),
                         TermBound::unbounded());
  EXPECT_EQ(query.debug(),
            "RangeQuery { field: Field(1), value_type: U64, left_bound: Included([0, 0, 0, 0, 0, 0, 0, 5]), "
            "right_bound: Unbounded }");
}

}  // namespace
}  // namespace tessera::query
