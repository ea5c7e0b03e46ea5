/*
 * Keeps the registry of segments in two maps, uncommitted and committed, behind one lock. New
 * segments enter the uncommitted map, and a commit replaces the contents of both. A merge takes
 * copies of its source entries at the start and swaps the sources for the merged segment at the
 * end, looking them up again because the registry may have changed meanwhile. Entries that leave
 * the maps are mostly destroyed after the lock is released.
 */
#include "tessera/indexer/segment_manager.h"

#include <string>

#include "tessera/core/debug_fmt.h"
#include "tessera/log/log.h"

namespace tessera::indexer {

namespace {

constexpr std::string_view kSegmentManagerTarget = "tessera::indexer::segment_manager";

// True for an empty `ids`, so an empty merge list matches whichever set is asked first.
bool all_in(const std::unordered_map<index::SegmentId, SegmentEntry>& set, const std::vector<index::SegmentId>& ids) {
  for (const auto& id : ids) {
    if (!set.contains(id)) return false;
  }
  return true;
}

template <typename Ids>
std::string id_list(const Ids& ids) {
  std::string out = "[";
  bool first = true;
  for (const index::SegmentId& id : ids) {
    if (!first) out += ", ";
    first = false;
    id.debug_to(out);
  }
  out += ']';
  return out;
}

std::vector<index::SegmentId> keys_of(const std::unordered_map<index::SegmentId, SegmentEntry>& set) {
  std::vector<index::SegmentId> ids;
  ids.reserve(set.size());
  for (const auto& [id, entry] : set) ids.push_back(id);
  return ids;
}

}  // namespace

SegmentManager SegmentManager::from_segment_metas(const std::vector<index::SegmentMeta>& metas,
                                                  const DeleteCursor& cursor) {
  SegmentManager manager;
  auto sets = manager.write();
  // Loaded segments start without an alive set, and each gets its own copy of the cursor at the
  // same position. If an id occurs twice, the later meta wins.
  for (const auto& meta : metas) sets->committed.insert_or_assign(meta.id(), SegmentEntry{meta, std::nullopt, cursor});
  return manager;
}

SegmentManager::SegmentManager(SegmentManager&& other) noexcept {
  // The lock itself stays with each object; only the maps move, with both sides locked.
  auto from = other.write();
  auto to = write();
  *to = std::move(*from);
}

core::PoisonLock<SegmentManager::Sets>::Guard SegmentManager::write() {
  return sets_.lock_or_abort("Failed to acquire write lock on SegmentManager.");
}

core::PoisonLock<SegmentManager::Sets>::ReadGuard SegmentManager::read() {
  return sets_.read_or_abort("Failed to acquire read lock on SegmentManager.");
}

void SegmentManager::add_segment(SegmentEntry entry) {
  // The id is copied out first because the entry that holds it is moved in the next call.
  index::SegmentId id = entry.segment_id();
  write()->uncommitted.insert_or_assign(id, std::move(entry));
}

void SegmentManager::commit(std::vector<SegmentEntry> entries) {
  // Declared outside the locked scope so that the old entries are destroyed after the guard is
  // gone, and other threads do not wait for that.
  SegmentSet released_uncommitted;
  SegmentSet released_committed;
  {
    auto sets = write();
    released_uncommitted = std::exchange(sets->uncommitted, {});
    released_committed = std::exchange(sets->committed, {});
    for (auto& entry : entries) {
      index::SegmentId id = entry.segment_id();
      sets->committed.insert_or_assign(id, std::move(entry));
    }
  }
}

std::vector<SegmentEntry> SegmentManager::segment_entries() {
  std::vector<SegmentEntry> entries;
  auto sets = read();
  entries.reserve(sets->uncommitted.size() + sets->committed.size());
  for (const auto& [id, entry] : sets->uncommitted) entries.push_back(entry);
  for (const auto& [id, entry] : sets->committed) entries.push_back(entry);
  return entries;
}

std::pair<std::vector<index::SegmentMeta>, std::vector<index::SegmentMeta>> SegmentManager::mergeable_segment_metas(
    const std::unordered_set<index::SegmentId>& in_merge) {
  std::pair<std::vector<index::SegmentMeta>, std::vector<index::SegmentMeta>> lists;
  auto sets = read();
  // Committed metas go in the first list and uncommitted ones in the second; callers depend on
  // this order.
  for (const auto& [id, entry] : sets->committed) {
    if (!in_merge.contains(id)) lists.first.push_back(entry.meta);
  }
  for (const auto& [id, entry] : sets->uncommitted) {
    if (!in_merge.contains(id)) lists.second.push_back(entry.meta);
  }
  return lists;
}

Result<std::vector<SegmentEntry>> SegmentManager::start_merge(const std::vector<index::SegmentId>& ids) {
  auto sets = read();
  // All ids must be in the same set. With A uncommitted and B committed, {A, B} fails both tests
  // and gives the error. The lookups below cannot miss, since the same read lock is held
  // throughout.
  const SegmentSet* source = all_in(sets->uncommitted, ids) ? &sets->uncommitted
                             : all_in(sets->committed, ids) ? &sets->committed
                                                            : nullptr;
  if (source == nullptr) {
    return std::unexpected(
        TesseraError::invalid_argument("Merge operation sent for segments that are not all uncommited or commited."));
  }
  std::vector<SegmentEntry> entries;
  entries.reserve(ids.size());
  // These are copies in the order of `ids`; the registry keeps its entries until end_merge.
  for (const auto& id : ids) entries.push_back(source->at(id));
  return entries;
}

Result<SegmentSetStatus> SegmentManager::end_merge(const std::vector<index::SegmentId>& merged_ids,
                                                   SegmentEntry merged) {
  // Outlives the guard, also on the early return, so the replaced entries are destroyed without
  // the lock.
  std::vector<SegmentEntry> released;
  {
    auto sets = write();
    SegmentSet* target = nullptr;
    SegmentSetStatus status;
    // The set is decided afresh: if A and B were uncommitted when the merge began and a commit has
    // since registered them as committed, the merged segment goes into the committed set. If
    // either has gone, neither set matches and the registry is left untouched.
    if (all_in(sets->uncommitted, merged_ids)) {
      target = &sets->uncommitted;
      status = SegmentSetStatus::Uncommitted;
    } else if (all_in(sets->committed, merged_ids)) {
      target = &sets->committed;
      status = SegmentSetStatus::Committed;
    }
    if (target != nullptr) {
      for (const auto& id : merged_ids) {
        auto node = target->extract(id);
        // An id listed twice gives an empty node the second time.
        if (!node.empty()) released.push_back(std::move(node.mapped()));
      }
      index::SegmentId id = merged.segment_id();
      target->insert_or_assign(id, std::move(merged));
      return status;
    }
    // Logged while the lock is still held, so the lists show the state that the test above saw.
    LOG_WARN(kSegmentManagerTarget, "segment_ids: {}, committed_ids: {}, uncommitted_ids {}", id_list(merged_ids),
             id_list(keys_of(sets->committed)), id_list(keys_of(sets->uncommitted)));
    LOG_WARN(kSegmentManagerTarget, "couldn't find segment in SegmentManager");
  }
  return std::unexpected(TesseraError::invalid_argument(
      "The segments that were merged could not be found in the SegmentManager. This is not necessarily a bug, and "
      "can happen after a rollback for instance."));
}

std::vector<index::SegmentMeta> SegmentManager::committed_segment_metas() {
  std::vector<SegmentEntry> released;
  {
    auto sets = write();
    for (auto it = sets->committed.begin(); it != sets->committed.end();) {
      const index::SegmentMeta& meta = it->second.meta;
      // Segments with no live document leave the registry here, so this call changes it: 50
      // deleted of 50 is dropped, 49 of 50 stays. A segment with max_doc 0 is dropped too.
      if (meta.num_deleted_docs() == meta.max_doc()) {
        // `meta` refers into the entry being moved, so it must not be used from here on.
        released.push_back(std::move(it->second));
        it = sets->committed.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<index::SegmentMeta> metas;
  // The write guard's scope has to end before this line, as the same lock is taken again for
  // reading.
  auto sets = read();
  metas.reserve(sets->committed.size());
  for (const auto& [id, entry] : sets->committed) metas.push_back(entry.meta);
  return metas;
}

}  // namespace tessera::indexer
