/*
 * Follows a segment from its creation in an index through writing, reading and derived metas to
 * the commit that load_segment_metas reads back. Each test gets a fresh index in its own temporary
 * folder. A segment carries a tracked meta, so creating, copying and dropping segments shows in
 * the count of the index's inventory. The commit is made directly with save_metas, without a
 * writer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tessera/index/index.h"
#include "tessera/index/index_meta.h"
#include "tessera/index/save_metas.h"
#include "tessera/index/segment.h"
#include "tests/tessera/index/test_support.h"

namespace tessera::index {
namespace {

using testing::TempDir;

struct SegmentTest : ::testing::Test {
  // Declared before the index so that the folder exists when the index is created in it and
  // outlives the index, as members are destroyed in reverse order.
  TempDir dir{"tessera-segment"};
  Index index = std::move(create_index_in_dir(dir.path(), testing::file_index_schema()).value());
};

TEST_F(SegmentTest, CreateSegmentMakesAFreshRegisteredMeta) {
  // Later counts are compared with this one, so the test does not depend on what the new index has
  // already registered.
  const std::size_t before = index.inventory().num_live();
  auto a = create_segment(index);
  auto b = create_segment(index);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id(), b->id());
  for (const Segment* s : {&*a, &*b}) {
    EXPECT_EQ(s->max_doc(), 0u);
    EXPECT_FALSE(s->meta().has_deletes());
    EXPECT_TRUE(s->meta().include_temp_doc_store());
  }
  EXPECT_EQ(index.inventory().num_live(), before + 2);
  // The segment's files are named by its id.
  EXPECT_EQ(a->relative_path(SegmentComponent::FieldNorms).string(), a->id().short_uuid_string() + ".fieldnorm");

  // A copy shares the meta's record; the meta leaves the inventory with its last holder.
  std::optional<Segment> first(std::move(*a));
  Segment copy = *first;
  EXPECT_TRUE(copy.meta().same_record(first->meta()));
  first.reset();
  EXPECT_EQ(index.inventory().num_live(), before + 2);
  { Segment gone = std::move(copy); }
  // The one left over belongs to b, which is still held.
  EXPECT_EQ(index.inventory().num_live(), before + 1);
}

TEST_F(SegmentTest, WrittenAndReadBackThroughTheManagedDirectory) {
  auto segment = create_segment(index);
  ASSERT_TRUE(segment);
  auto w = segment->open_write(SegmentComponent::Terms);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->write_all(std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_TRUE((*w)->terminate());
  auto r = segment->open_read(SegmentComponent::Terms);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->len(), 3u);

  // A component's file is written once: opening it again for writing fails although the first
  // writer has finished. Positions was not written, so reading it fails too.
  auto again = segment->open_write(SegmentComponent::Terms);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), TesseraError::Kind::OpenWriteError);
  auto missing = segment->open_read(SegmentComponent::Positions);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), TesseraError::Kind::OpenReadError);

  // Each step gives a new segment under the same id: 5 documents less 2 deleted leave 3, and the
  // opstamp 9 names the delete file.
  Segment written = segment->with_max_doc(5);
  EXPECT_EQ(written.max_doc(), 5u);
  EXPECT_EQ(written.id(), segment->id());
  Segment deleted = written.with_delete_meta(2, 9);
  EXPECT_EQ(deleted.meta().num_docs(), 3u);
  EXPECT_EQ(deleted.relative_path(SegmentComponent::Delete).string(), deleted.id().short_uuid_string() + ".9.del");
}

TEST_F(SegmentTest, LoadSegmentMetasGivesTheCommittedSegmentsInOrder) {
  auto empty = load_segment_metas(index);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  IndexMeta meta = IndexMeta::with_schema(index.schema(), index.settings());
  // The larger segment comes first, so a list sorted by size would not pass for the saved order.
  // The metas stay tracked through this vector after their segments are gone.
  for (std::uint32_t n : {7u, 3u}) meta.segments.push_back(create_segment(index)->with_max_doc(n).meta());
  meta.opstamp = 12;
  ASSERT_TRUE(save_metas(meta, index.directory()));

  auto loaded = load_segment_metas(index);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].inner(), meta.segments[0].inner());
  EXPECT_EQ((*loaded)[1].inner(), meta.segments[1].inner());
  EXPECT_FALSE((*loaded)[0].include_temp_doc_store());

  // Replaces the file behind the open index; the next load reads it again and reports the damage.
  testing::write_file(dir.path() / "meta.json", "{ not json");
  auto broken = load_segment_metas(index);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), TesseraError::Kind::DataCorruption);
}

}  // namespace
}  // namespace tessera::index
