/*
 * Checks how a segment registry sorts entries into a committed and an uncommitted set and moves
 * them between the two. Metas come from the fixture's inventory and are wrapped into entries that
 * carry a cursor on its delete queue. They enter as committed through from_segment_metas or as
 * uncommitted through add_segment. commit, start_merge and end_merge then act on them, and the
 * tests read the outcome back as ids. No segment files are written, since bare metas are enough
 * for this bookkeeping.
 */
#include "tessera/indexer/segment_manager.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "tessera/log/log.h"

namespace tessera::indexer {
namespace {

using index::SegmentId;
using index::SegmentMeta;

// gtest builds a new fixture for each test, so the inventory and the delete queue start fresh and
// no pending delete leaks from one test into the next.
struct SegmentManagerTest : ::testing::Test {
  index::SegmentMetaInventory inventory;
  DeleteQueue queue;

  // A delete record is attached just when `deleted` is above zero: meta(10, 9) has one live
  // document left, while meta(3) has no deletes at all.
  SegmentMeta meta(std::uint32_t max_doc, std::uint32_t deleted = 0) {
    SegmentMeta fresh = inventory.new_segment_meta(*SegmentId::generate_random(), 0);
    SegmentMeta written = index::segment_meta_with_max_doc(fresh, max_doc);
    return deleted > 0 ? index::segment_meta_set_deletes(written, deleted, 1) : written;
  }
  // The entry has no alive bitset and takes its own cursor from the queue at the moment of the
  // call.
  SegmentEntry entry(const SegmentMeta& m) { return SegmentEntry{m, std::nullopt, queue.cursor()}; }
};

// Returns a set so that comparisons ignore the order of the metas; repeated ids collapse into one.
std::set<SegmentId> ids_of(const std::vector<SegmentMeta>& metas) {
  std::set<SegmentId> ids;
  for (const auto& m : metas) ids.insert(m.id());
  return ids;
}

// Unlike the overload for metas, this one keeps order and repeats, so comparing its result also
// checks the sequence of the entries.
std::vector<SegmentId> ids_of(const std::vector<SegmentEntry>& entries) {
  std::vector<SegmentId> ids;
  for (const auto& e : entries) ids.push_back(e.segment_id());
  return ids;
}

TEST_F(SegmentManagerTest, StartsWithTheMetasCommitted) {
  const SegmentMeta c1 = meta(3), c2 = meta(4), c3 = meta(5);
  // c2 is passed twice on purpose: a repeated id must be accepted, and the ids read back are still
  // c1, c2 and c3.
  SegmentManager manager = SegmentManager::from_segment_metas({c1, c2, c3, c2}, queue.cursor());
  EXPECT_EQ(ids_of(manager.committed_segment_metas()), (std::set{c1.id(), c2.id(), c3.id()}));
  auto [committed, uncommitted] = manager.mergeable_segment_metas({});
  EXPECT_EQ(ids_of(committed), (std::set{c1.id(), c2.id(), c3.id()}));
  EXPECT_TRUE(uncommitted.empty());
  // The ids passed in are those to leave out, so naming c2 leaves c1 and c3 as merge candidates.
  EXPECT_EQ(ids_of(manager.mergeable_segment_metas({c2.id()}).first), (std::set{c1.id(), c3.id()}));
}

TEST_F(SegmentManagerTest, AddedSegmentsComeFirstAndCommitKeepsExactlyTheGivenOnes) {
  const SegmentMeta c = meta(3), a = meta(1), b = meta(2);
  SegmentManager manager = SegmentManager::from_segment_metas({c}, queue.cursor());
  manager.add_segment(entry(a));
  manager.add_segment(entry(b));
  auto entries = manager.segment_entries();
  ASSERT_EQ(entries.size(), 3u);
  // The first two entries are compared as a set because the order among uncommitted segments is
  // not relied on; that the committed one follows them is.
  EXPECT_EQ((std::set{entries[0].segment_id(), entries[1].segment_id()}), (std::set{a.id(), b.id()}));
  EXPECT_EQ(entries[2].segment_id(), c.id());

  // Re-adding an uncommitted id replaces its entry.
  const SegmentMeta a_with_deletes = index::segment_meta_set_deletes(a, 1, 9);
  manager.add_segment(entry(a_with_deletes));
  EXPECT_EQ(manager.segment_entries().size(), 3u);

  // The given list becomes the whole committed set: c is not in it and disappears, while a and b
  // move over and leave the uncommitted set empty.
  manager.commit({entry(a), entry(b)});
  EXPECT_EQ(ids_of(manager.committed_segment_metas()), (std::set{a.id(), b.id()}));
  EXPECT_TRUE(manager.mergeable_segment_metas({}).second.empty());
}

TEST_F(SegmentManagerTest, StartMergeTakesEntriesFromOneSetOnly) {
  const SegmentMeta c1 = meta(3), c2 = meta(4), u1 = meta(5);
  SegmentManager manager = SegmentManager::from_segment_metas({c1, c2}, queue.cursor());
  manager.add_segment(entry(u1));

  // The ids are asked for in the reverse of their creation order, and the entries must come back
  // in the order of the request.
  auto committed = manager.start_merge({c2.id(), c1.id()});
  ASSERT_TRUE(committed.has_value());
  EXPECT_EQ(ids_of(*committed), (std::vector{c2.id(), c1.id()}));

  // The first list mixes an uncommitted id with a committed one, the second pairs a committed id
  // with an unknown one. Neither fits wholly in one set, so both get the same error.
  for (const auto& ids : {std::vector{u1.id(), c1.id()}, std::vector{c1.id(), *SegmentId::generate_random()}}) {
    auto mixed = manager.start_merge(ids);
    ASSERT_FALSE(mixed.has_value());
    EXPECT_EQ(mixed.error().kind(), TesseraError::Kind::InvalidArgument);
    EXPECT_EQ(*mixed.error().text(), "Merge operation sent for segments that are not all uncommited or commited.");
  }
  // Starting a merge leaves its sources registered; they are replaced in end_merge.
  EXPECT_EQ(manager.segment_entries().size(), 3u);
}

TEST_F(SegmentManagerTest, EndMergeReplacesTheSourcesInTheirSet) {
  const SegmentMeta c1 = meta(3), u1 = meta(4), u2 = meta(5), m = meta(9), mc = meta(3);
  SegmentManager manager = SegmentManager::from_segment_metas({c1}, queue.cursor());
  manager.add_segment(entry(u1));
  manager.add_segment(entry(u2));

  // Both sources are uncommitted, so the merged entry takes their place there, and the returned
  // status names that set.
  auto status = manager.end_merge({u1.id(), u2.id()}, entry(m));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, SegmentSetStatus::Uncommitted);
  EXPECT_EQ(ids_of(manager.mergeable_segment_metas({}).second), (std::set{m.id()}));

  status = manager.end_merge({c1.id()}, entry(mc));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, SegmentSetStatus::Committed);
  EXPECT_EQ(ids_of(manager.committed_segment_metas()), (std::set{mc.id()}));

  const SegmentMeta empty_merge = meta(1);
  // An empty source list belongs to neither set in particular; it is reported as uncommitted
  // although the manager also holds a committed segment.
  EXPECT_EQ(manager.end_merge({}, entry(empty_merge)), SegmentSetStatus::Uncommitted);
}

TEST_F(SegmentManagerTest, EndMergeAfterTheSourcesVanishedWarnsAndChangesNothing) {
  const SegmentMeta c1 = meta(3), u1 = meta(4), m = meta(7);
  SegmentManager manager = SegmentManager::from_segment_metas({c1}, queue.cursor());
  manager.add_segment(entry(u1));
  manager.commit({entry(c1)});  // u1 left, as after a rollback

  // The capture has to exist before end_merge runs, or the warnings checked below would be missed.
  log::ScopedCapture capture(log::Level::Warn);
  auto status = manager.end_merge({u1.id()}, entry(m));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind(), TesseraError::Kind::InvalidArgument);
  EXPECT_EQ(*status.error().text(),
            "The segments that were merged could not be found in the SegmentManager. This is not necessarily a bug, "
            "and can happen after a rollback for instance.");
  auto lines = capture.appender().lines();
  ASSERT_EQ(lines.size(), 2u);
  std::string u1_debug, c1_debug;
  u1.id().debug_to(u1_debug);
  c1.id().debug_to(c1_debug);
  EXPECT_EQ(lines[0].target, "tessera::indexer::segment_manager");
  // The whole line is compared, including the missing colon after uncommitted_ids, so a change to
  // the log format must be made here too.
  EXPECT_EQ(lines[0].message, "segment_ids: [" + u1_debug + "], committed_ids: [" + c1_debug + "], uncommitted_ids []");
  EXPECT_EQ(lines[1].message, "couldn't find segment in SegmentManager");
  EXPECT_EQ(lines[1].level, log::Level::Warn);
  // The merged entry m must not have slipped in when its sources were not found.
  EXPECT_EQ(ids_of(manager.segment_entries()), (std::vector{c1.id()}));
}

TEST_F(SegmentManagerTest, CommittedMetasDropSegmentsWithoutLiveDocuments) {
  // Live documents are 10 - 10 = 0, 10 - 9 = 1 and 0, so just the middle segment may stay.
  const SegmentMeta all_deleted = meta(10, 10), one_alive = meta(10, 9), empty = meta(0);
  SegmentManager manager = SegmentManager::from_segment_metas({all_deleted, one_alive, empty}, queue.cursor());
  EXPECT_EQ(ids_of(manager.committed_segment_metas()), (std::set{one_alive.id()}));
  // The segments without live documents are gone from the registry itself, not merely left out of
  // the returned metas.
  EXPECT_EQ(manager.segment_entries().size(), 1u);
}

TEST_F(SegmentManagerTest, EntryCopiesAreIndependentOfTheRegistry) {
  const SegmentMeta c = meta(3);
  SegmentManager manager = SegmentManager::from_segment_metas({c}, queue.cursor());
  // The delete is pushed so that the cursors have an operation to stand on; otherwise advancing a
  // copy could not be told apart from leaving it.
  queue.push(DeleteOperation{1, schema::term_from_field_u64(schema::Field(0), 1)});
  auto copies = manager.segment_entries();
  ASSERT_NE(copies[0].delete_cursor.get(), nullptr);
  copies[0].delete_cursor.advance();
  copies[0].meta = index::segment_meta_set_deletes(c, 1, 1);
  // A second read shows whether the changes to the first copies reached the manager's own entry.
  auto again = manager.segment_entries();
  EXPECT_FALSE(again[0].meta.has_deletes());
  ASSERT_NE(again[0].delete_cursor.get(), nullptr);  // its cursor did not move
  EXPECT_EQ(again[0].delete_cursor.get()->opstamp, 1u);
}

}  // namespace
}  // namespace tessera::indexer
