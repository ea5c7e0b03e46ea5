/*
 * Checks the metas of segments, the file names derived from them and the inventory that tracks
 * them. A meta is a handle on a shared record: copies share the record, while a change of deletes
 * or max_doc gives a new meta. Each meta is made through an inventory, which counts and lists the
 * records that still have a holder. The last tests therefore steer the lifetime of handles with
 * optionals, scopes and threads, and then look at the count.
 */
#include "tessera/index/segment_meta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tessera/core/debug_fmt.h"
#include "tessera/index/segment_component.h"

namespace tessera::index {
namespace {

// The short form holds the same 32 digits without hyphens; it is the stem of each file name of the
// segment, so the two constants have to change together.
const SegmentId kSegmentId = *SegmentId::parse("0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3");
constexpr std::string_view kShort = "0a1b2c3d4e5f4a6b8c7d8e9fa0b1c2d3";

std::vector<std::string> names(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

TEST(SegmentComponentTest, FileNames) {
  SegmentMetaInventory inventory;
  // The arguments are the id, max_doc, the deletes and whether the temporary store file is listed.
  // Without deletes the delete file still has a name, with 0 in the place of the opstamp.
  SegmentMeta meta = inventory.track(InnerSegmentMeta::make(kSegmentId, 10, std::nullopt, false));
  const std::string s(kShort);
  const std::pair<SegmentComponent, std::string> cases[] = {
      {SegmentComponent::Postings, s + ".idx"},   {SegmentComponent::Positions, s + ".pos"},
      {SegmentComponent::FastFields, s + ".fast"}, {SegmentComponent::FieldNorms, s + ".fieldnorm"},
      {SegmentComponent::Terms, s + ".term"},      {SegmentComponent::Store, s + ".store"},
      {SegmentComponent::TempStore, s + ".store.temp"}, {SegmentComponent::Delete, s + ".0.del"},
  };
  for (const auto& [component, name] : cases) EXPECT_EQ(segment_file_path(meta, component).string(), name);

  // Three of the 10 documents deleted leave 7, and the opstamp 41 goes into the file name, so a
  // later set of deletes gets a file of its own.
  SegmentMeta deleted = segment_meta_set_deletes(meta, 3, 41);
  EXPECT_EQ(segment_file_path(deleted, SegmentComponent::Delete).string(), s + ".41.del");
  EXPECT_EQ(deleted.num_deleted_docs(), 3u);
  EXPECT_EQ(deleted.num_docs(), 7u);
  EXPECT_EQ(deleted.delete_opstamp(), 41u);
  // The original is unchanged: a change makes a new meta.
  EXPECT_FALSE(meta.has_deletes());
}

// Only a meta from new_segment_meta starts with the flag set here, and giving it a max_doc keeps
// the flag.
TEST(SegmentComponentTest, TempStoreListedUntilCleared) {
  SegmentMetaInventory inventory;
  SegmentMeta fresh = inventory.new_segment_meta(kSegmentId, 0);
  SegmentMeta written = segment_meta_with_max_doc(fresh, 12);
  EXPECT_EQ(written.max_doc(), 12u);
  EXPECT_TRUE(written.include_temp_doc_store());
  auto files = names(segment_list_files(written));
  // One path for each component, with the delete file included although the segment has no
  // deletes.
  ASSERT_EQ(files.size(), 8u);
  EXPECT_NE(std::find(files.begin(), files.end(), std::string(kShort) + ".store.temp"), files.end());

  SegmentMeta copy = written;  // shares the flag
  // Cleared through one handle and read through the other: the flag belongs to the shared record,
  // so both lists shrink from 8 to 7.
  written.untrack_temp_docstore();
  EXPECT_FALSE(copy.include_temp_doc_store());
  files = names(segment_list_files(copy));
  ASSERT_EQ(files.size(), 7u);
  EXPECT_EQ(std::find(files.begin(), files.end(), std::string(kShort) + ".store.temp"), files.end());
  EXPECT_NE(std::find(files.begin(), files.end(), std::string(kShort) + ".0.del"), files.end());
}

TEST(SegmentMetaTest, DiagnosticForms) {
  SegmentMetaInventory inventory;
  SegmentMeta meta = inventory.track(InnerSegmentMeta::make(kSegmentId, 5, DeleteMeta{3, 41}, false));
  EXPECT_EQ(core::to_debug_string(meta),
            "Tracked(InnerSegmentMeta { segment_id: Seg(\"0a1b2c3d\"), max_doc: 5, deletes: Some(DeleteMeta { "
            "num_deleted_docs: 3, opstamp: 41 }), include_temp_doc_store: false })");
  // The handle prints its record wrapped in Tracked, while inner gives the record alone.
  SegmentMeta fresh = inventory.new_segment_meta(kSegmentId, 0);
  EXPECT_EQ(core::to_debug_string(fresh.inner()),
            "InnerSegmentMeta { segment_id: Seg(\"0a1b2c3d\"), max_doc: 0, deletes: None, include_temp_doc_store: true }");
}

// Deleting all documents is the limit: 2 of 2 leaves 0, and 3 of 2 ends the program. The death
// check runs its statement in a child process, so the meta is still usable on the next line. The
// message is a pattern, hence the escaped dot.
TEST(SegmentMetaDeathTest, MoreDeletesThanDocsStops) {
  SegmentMetaInventory inventory;
  SegmentMeta meta = inventory.track(InnerSegmentMeta::make(kSegmentId, 2, std::nullopt, false));
  EXPECT_DEATH(segment_meta_set_deletes(meta, 3, 1), "There cannot be more deleted docs than there are docs\\.");
  EXPECT_EQ(segment_meta_set_deletes(meta, 2, 1).num_docs(), 0u);
}

// A max_doc is accepted for the fresh, empty meta above, but not for one that already has 2
// documents.
TEST(SegmentMetaDeathTest, MaxDocOnlyForANewSegment) {
  SegmentMetaInventory inventory;
  SegmentMeta meta = inventory.track(InnerSegmentMeta::make(kSegmentId, 2, std::nullopt, false));
  EXPECT_DEATH(segment_meta_with_max_doc(meta, 4), "new segment");
}

TEST(SegmentMetaInventoryTest, ListsOnlyMetasStillHeld) {
  SegmentMetaInventory inventory;
  std::optional<SegmentMeta> a = inventory.new_segment_meta(*SegmentId::generate_random(), 0);
  SegmentMeta b = inventory.new_segment_meta(*SegmentId::generate_random(), 0);
  std::optional<SegmentMeta> derived = segment_meta_with_max_doc(b, 4);  // registered in the same inventory
  EXPECT_EQ(inventory.num_live(), 3u);
  EXPECT_TRUE(derived->inventory() == inventory);

  // Dropping the derived meta does not affect the one it was made from, since each has its own
  // record.
  a.reset();
  derived.reset();
  auto live = inventory.all();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_TRUE(live[0].same_record(b));
  // The vector from all holds a second handle on the record of b, yet the count stays 1: records
  // are counted, not handles.
  EXPECT_EQ(inventory.num_live(), 1u);

  // A meta outliving every handle of its inventory keeps the registry alive.
  std::optional<SegmentMeta> survivor;
  {
    SegmentMetaInventory short_lived;
    survivor = short_lived.new_segment_meta(kSegmentId, 0);
  }
  EXPECT_EQ(survivor->inventory().all().size(), 1u);
}

TEST(SegmentMetaInventoryTest, RegistryDoesNotGrowWithReleasedMetas) {
  SegmentMetaInventory inventory;
  SegmentMeta kept = inventory.new_segment_meta(kSegmentId, 0);
  // Each discarded meta is released at the end of its statement, before the next is registered.
  // They share the id of the kept one, so the inventory must tell records apart by something other
  // than the id.
  for (int i = 0; i < 10000; ++i) (void)inventory.new_segment_meta(kSegmentId, 0);
  EXPECT_EQ(inventory.num_live(), 1u);
  EXPECT_EQ(inventory.all().size(), 1u);
}

TEST(SegmentMetaInventoryTest, WaitersWakeOnRelease) {
  SegmentMetaInventory inventory;
  auto meta = std::make_unique<SegmentMeta>(inventory.new_segment_meta(kSegmentId, 0));
  std::thread releaser([&] { meta.reset(); });
  // Works in either order: if the thread has already released the meta, the condition holds at
  // once, otherwise the release has to wake the wait. A lost wake-up would show as a hang.
  inventory.wait_until([](std::size_t live) { return live == 0; });
  releaser.join();
  EXPECT_EQ(inventory.num_live(), 0u);
}

TEST(SegmentMetaInventoryTest, ConcurrentRegisterListRelease) {
  SegmentMetaInventory inventory;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        SegmentMeta m = inventory.new_segment_meta(kSegmentId, 0);
        auto all = inventory.all();
        // The list cannot be empty, since this thread still holds m while it asks. Its length is
        // left open because the other three threads register and release at the same time.
        EXPECT_FALSE(all.empty());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(inventory.num_live(), 0u);
}

}  // namespace
}  // namespace tessera::index
