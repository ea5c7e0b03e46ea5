// The defaults every cursor gets from the DocSet and Weight interfaces.
#include <array>

#include <gtest/gtest.h>

#include "tessera/common/alive_bitset.h"
#include "tessera/query/scorer.h"
#include "tests/support/vec_scorer.h"

namespace tessera::query {
namespace {

using testing::VecScorer;

TEST(DocSetDefaults, EmptySet) {
  VecScorer empty({});
  EXPECT_EQ(empty.doc(), END_OF_DOCS);
  EXPECT_EQ(END_OF_DOCS, 0x7FFFFFFFu);
  std::array<DocId, 4> buffer{};
  EXPECT_EQ(empty.fill_buffer(buffer), 0u);
  EXPECT_EQ(empty.count_all(), 0u);
  const auto alive = common::AliveBitSet::for_test_from_deleted_docs({}, 10);
  EXPECT_EQ(empty.count_alive(alive), 0u);
  // Seeking or advancing a cursor that has ended is allowed and keeps it at the end.
  EXPECT_EQ(empty.seek(0), END_OF_DOCS);
  EXPECT_EQ(empty.advance(), END_OF_DOCS);
}

TEST(DocSetDefaults, SeekMovesOnlyForward) {
  VecScorer s({2, 5, 9, 12});
  EXPECT_EQ(s.seek(0), 2u);
  EXPECT_EQ(s.seek(2), 2u);
  EXPECT_EQ(s.advances(), 0u);  // at or below the current document: no move
  EXPECT_EQ(s.seek(6), 9u);
  // The cursor stands on 9, so a lower target returns 9 and never goes back to 5.
  EXPECT_EQ(s.seek(5), 9u);
  EXPECT_EQ(s.seek(13), END_OF_DOCS);
  EXPECT_EQ(s.seek(END_OF_DOCS), END_OF_DOCS);
}

TEST(DocSetDefaults, FillBufferAndCounts) {
  struct Case {
    std::size_t buffer_len;
    std::size_t written;
    DocId after;
  };
  // A buffer of 2 takes 2 and 5 and leaves the cursor on 9, the first document not written. A
  // buffer of 4 fills exactly and one of 6 is filled only in part; both leave the cursor at the
  // end.
  for (const Case c : {Case{2, 2, 9}, Case{4, 4, END_OF_DOCS}, Case{6, 4, END_OF_DOCS}}) {
    VecScorer s({2, 5, 9, 12});
    std::vector<DocId> buffer(c.buffer_len);
    // This stops the test on a wrong count, because the comparison below slices the buffer by
    // c.written.
    ASSERT_EQ(s.fill_buffer(buffer), c.written) << c.buffer_len;
    const std::vector<DocId> docs{2, 5, 9, 12};
    EXPECT_EQ(std::vector<DocId>(buffer.begin(), buffer.begin() + c.written),
              std::vector<DocId>(docs.begin(), docs.begin() + c.written));
    EXPECT_EQ(s.doc(), c.after) << c.buffer_len;
  }
  // Counts include the current document and exhaust the cursor.
  VecScorer all({2, 5, 9, 12});
  // The cursor now stands on 5, so 5, 9 and 12 are counted.
  all.advance();
  EXPECT_EQ(all.count_all(), 3u);
  EXPECT_EQ(all.doc(), END_OF_DOCS);
  VecScorer alive_only({2, 5, 9, 12});
  // 13 covers ids 0 to 12, so the last document, 12, can be marked deleted. With 5 gone too, 2 and
  // 9 remain.
  const auto alive = common::AliveBitSet::for_test_from_deleted_docs(std::vector<std::uint32_t>{5, 12}, 13);
  EXPECT_EQ(alive_only.count_alive(alive), 2u);
  EXPECT_EQ(alive_only.doc(), END_OF_DOCS);
}

}  // namespace
}  // namespace tessera::query
