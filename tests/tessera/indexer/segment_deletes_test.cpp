#include "tessera/indexer/segment_deletes.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tessera/index/segment_component.h"
#include "tests/support/segment_fixture.h"
#include "tests/support/set_up.h"

namespace tessera::indexer {
namespace {

using tessera::testing::kBody;
using tessera::testing::TestDoc;
using tessera::testing::TestIndex;

DeleteOperation delete_body(Opstamp opstamp, std::string_view word) {
  return DeleteOperation{opstamp, schema::term_from_field_text(kBody, word)};
}

// Documents 0..n-1, each with its own word "wI" and the word "all".
std::vector<TestDoc> numbered_docs(int n) {
  std::vector<TestDoc> docs;
  for (int i = 0; i < n; ++i) docs.push_back({{kBody, fmt::format("w{} all", i)}});
  return docs;
}

std::vector<std::uint32_t> alive_docs(const common::BitSet& alive) {
  std::vector<std::uint32_t> docs;
  for (std::uint32_t d = 0; d < alive.max_value(); ++d) {
    if (alive.contains(d)) docs.push_back(d);
  }
  return docs;
}

struct DeletesTest : ::testing::Test {
  TestIndex test;
  const index::Index& index = *test.index;
  DeleteQueue queue;

  reader::SegmentReader open(const index::SegmentMeta& meta) {
    auto reader = reader::segment_reader_open(index, meta);
    ::tessera::testing::require_set_up(reader);
    return std::move(*reader);
  }
};

TEST_F(DeletesTest, ApplyingWalksTheCursorUpToTheTarget) {
  const index::SegmentMeta meta = tessera::testing::write_segment(index, numbered_docs(4));
  const reader::SegmentReader segment = open(meta);
  DeleteCursor cursor = queue.cursor();
  queue.push(delete_body(10, "absent"));
  queue.push(delete_body(11, "w1"));
  queue.push(delete_body(20, "w2"));  // above the target
  common::BitSet alive = common::bitset_with_max_full(4);

  auto hit = apply_deletes_to_segment(alive, segment, cursor, DocOpstampMapping::none(), 15);
  ASSERT_TRUE(hit.has_value()) << hit.error().debug();
  EXPECT_TRUE(*hit);
  EXPECT_EQ(alive_docs(alive), (std::vector<std::uint32_t>{0, 2, 3}));
  ASSERT_NE(cursor.get(), nullptr);
  EXPECT_EQ(cursor.get()->opstamp, 20u);  // the walk stopped on it

  // An absent term hits nothing and the cursor still moves past it.
  DeleteCursor absent_only = queue.cursor();
  queue.push(delete_body(21, "nothing-like-it"));
  hit = apply_deletes_to_segment(alive, segment, absent_only, DocOpstampMapping::none(), 100);
  ASSERT_TRUE(hit.has_value());
  EXPECT_FALSE(*hit);
  EXPECT_EQ(absent_only.get(), nullptr);
}

TEST_F(DeletesTest, WithAMappingOnlyDocumentsOlderThanTheDeleteAreHit) {
  const index::SegmentMeta meta = tessera::testing::write_segment(index, numbered_docs(4));
  const reader::SegmentReader segment = open(meta);
  DeleteCursor cursor = queue.cursor();
  queue.push(delete_body(5, "all"));
  const std::vector<Opstamp> opstamps = {1, 5, 4, 9};  // docs 1 and 3 were added at or after the delete
  common::BitSet alive = common::bitset_with_max_full(4);

  auto hit = apply_deletes_to_segment(alive, segment, cursor, DocOpstampMapping::with_opstamps(opstamps), 9);
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(*hit);
  EXPECT_EQ(alive_docs(alive), (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(DeletesTest, AdvancingWithNothingToDoOpensNothing) {
  // The meta names a segment with no files at all: opening it would fail.
  auto id = index::SegmentId::generate_random();
  const index::SegmentMeta ghost = index::segment_meta_with_max_doc(index.inventory().new_segment_meta(*id, 0), 3);
  SegmentEntry entry{ghost, std::nullopt, queue.cursor()};
  auto advanced = advance_segment_deletes(index::Segment(index, entry.meta), entry, 7);
  ASSERT_TRUE(advanced.has_value()) << advanced.error().debug();
  EXPECT_TRUE(entry.meta.same_record(ghost));

  // With a pending delete it does open the segment, and reports the failure.
  queue.push(delete_body(1, "w0"));
  EXPECT_FALSE(advance_segment_deletes(index::Segment(index, entry.meta), entry, 7).has_value());
}

TEST_F(DeletesTest, AdvancingWritesTheDeleteFileOfTheTarget) {
  const index::SegmentMeta meta = tessera::testing::write_segment(index, numbered_docs(3));
  SegmentEntry entry{meta, std::nullopt, queue.cursor()};
  queue.push(delete_body(4, "w1"));
  ASSERT_TRUE(advance_segment_deletes(index::Segment(index, entry.meta), entry, 6).has_value());
  ASSERT_TRUE(entry.meta.deletes().has_value());
  EXPECT_EQ(*entry.meta.deletes(), (index::DeleteMeta{1, 6}));
  const std::string name = meta.id().short_uuid_string() + ".6.del";
  EXPECT_EQ(index::segment_file_path(entry.meta, index::SegmentComponent::Delete), name);

  // The body is the alive bitset: max_value 3, documents 0 and 2 alive.
  auto file = index.directory().open_read(name);
  ASSERT_TRUE(file.has_value());
  auto body = file->read_bytes();
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(body->begin(), body->end()),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 0b101, 0, 0, 0, 0, 0, 0, 0}));

  // A second call at the same target returns at once, leaving the queue alone.
  queue.push(delete_body(5, "w0"));
  const index::SegmentMeta before = entry.meta;
  ASSERT_TRUE(advance_segment_deletes(index::Segment(index, entry.meta), entry, 6).has_value());
  EXPECT_TRUE(entry.meta.same_record(before));
  ASSERT_NE(entry.delete_cursor.get(), nullptr);
  EXPECT_EQ(entry.delete_cursor.get()->opstamp, 5u);
}

TEST_F(DeletesTest, DeletesOfDeletedDocumentsWriteNoNewFile) {
  const index::SegmentMeta meta = tessera::testing::write_segment(index, numbered_docs(3));
  SegmentEntry entry{meta, std::nullopt, queue.cursor()};
  queue.push(delete_body(1, "w2"));
  ASSERT_TRUE(advance_segment_deletes(index::Segment(index, entry.meta), entry, 1).has_value());
  const index::SegmentMeta first = entry.meta;
  queue.push(delete_body(2, "w2"));
  ASSERT_TRUE(advance_segment_deletes(index::Segment(index, entry.meta), entry, 2).has_value());
  EXPECT_TRUE(entry.meta.same_record(first));
  EXPECT_EQ(*entry.meta.deletes(), (index::DeleteMeta{1, 1}));
  EXPECT_FALSE(std::filesystem::exists(test.dir.path() / (meta.id().short_uuid_string() + ".2.del")));
}

TEST_F(DeletesTest, StartsFromTheEntrysAliveSetAndCanDeleteEveryDocument) {
  const index::SegmentMeta meta = tessera::testing::write_segment(index, numbered_docs(4));
  common::BitSet alive = common::bitset_with_max_full(4);
  alive.remove(0);  // deleted while the segment was fresh
  SegmentEntry entry{meta, alive, queue.cursor()};
  queue.push(delete_body(3, "w1"));
  ASSERT_TRUE(advance_segment_deletes(index::Segment(index, entry.meta), entry, 3).has_value());
  EXPECT_EQ(entry.meta.num_deleted_docs(), 2u);
  EXPECT_EQ(alive_docs(*entry.alive_bitset).size(), 3u);  // the entry's own set is left alone

  queue.push(delete_body(4, "all"));
  ASSERT_TRUE(advance_segment_deletes(index::Segment(index, entry.meta), entry, 4).has_value());
  EXPECT_EQ(entry.meta.num_deleted_docs(), entry.meta.max_doc());
  EXPECT_EQ(open(entry.meta).num_docs(), 0u);
}

// Opstamps start again at the last commit after a rollback: a delete file that a
// failed commit left under the name the next one wants is replaced.
TEST_F(DeletesTest, AStaleDeleteFileOfTheSameNameIsReplaced) {
  const index::SegmentMeta meta = tessera::testing::write_segment(index, numbered_docs(3));
  {
    SegmentEntry failed{meta, std::nullopt, queue.cursor()};
    queue.push(delete_body(1, "w0"));
    ASSERT_TRUE(advance_segment_deletes(index::Segment(index, failed.meta), failed, 2).has_value());
  }  // its meta is released: nothing names the file any more
  DeleteQueue fresh_queue;
  SegmentEntry entry{meta, std::nullopt, fresh_queue.cursor()};
  fresh_queue.push(delete_body(1, "w2"));
  auto advanced = advance_segment_deletes(index::Segment(index, entry.meta), entry, 2);
  ASSERT_TRUE(advanced.has_value()) << advanced.error().debug();
  const reader::SegmentReader segment = open(entry.meta);
  EXPECT_FALSE(segment.is_deleted(0));
  EXPECT_TRUE(segment.is_deleted(2));
}

}  // namespace
}  // namespace tessera::indexer
