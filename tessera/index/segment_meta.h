// The metadata of one segment and the registry of the segment metas alive in the
// process for one index.
//
// A SegmentMeta is born registered in a SegmentMetaInventory (a LiveInventory of
// InnerSegmentMeta) and is immutable: a change (documents written, deletes applied)
// makes a new registered meta. Listing the inventory gives exactly the metas someone
// still holds; garbage collection keeps the files of those.
//
// Only `include_temp_doc_store` changes after birth: it is set while the segment's
// temporary document store may exist, cleared once (never set again), and shared by
// a meta and all its copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessera/common/live_inventory.h"
#include "tessera/index/segment_id.h"

namespace tessera::index {

// The deletes of one segment.
struct DeleteMeta {
  std::uint32_t num_deleted_docs = 0;
  std::uint64_t opstamp = 0;  // deletes applied up to here; names the delete file

  // DeleteMeta { num_deleted_docs: 3, opstamp: 41 }
  void debug_to(std::string& out) const;
  friend bool operator==(const DeleteMeta&, const DeleteMeta&) = default;
};

struct InnerSegmentMeta {
  SegmentId segment_id;
  std::uint32_t max_doc = 0;  // deleted documents included
  std::optional<DeleteMeta> deletes;
  // Shared by copies; not stored in meta.json. Metas read from meta.json have it clear.
  std::shared_ptr<std::atomic<bool>> include_temp_doc_store = std::make_shared<std::atomic<bool>>(false);

  static InnerSegmentMeta make(SegmentId id, std::uint32_t max_doc, std::optional<DeleteMeta> deletes,
                               bool include_temp_doc_store);

  std::uint32_t num_deleted_docs() const noexcept { return deletes ? deletes->num_deleted_docs : 0; }
  // Never below 0, even for a record that claims more deletes than documents.
  std::uint32_t num_docs() const noexcept {
    return max_doc > num_deleted_docs() ? max_doc - num_deleted_docs() : 0;
  }
  std::optional<std::uint64_t> delete_opstamp() const noexcept {
    return deletes ? std::optional(deletes->opstamp) : std::nullopt;
  }
  bool includes_temp_doc_store() const noexcept { return include_temp_doc_store->load(); }

  // InnerSegmentMeta { segment_id: Seg("0a1b2c3d"), max_doc: 5, deletes: None,
  // include_temp_doc_store: false }
  void debug_to(std::string& out) const;

  // Same identifier, counts and deletes (the flag is not compared).
  friend bool operator==(const InnerSegmentMeta& a, const InnerSegmentMeta& b) {
    return a.segment_id == b.segment_id && a.max_doc == b.max_doc && a.deletes == b.deletes;
  }
};

class SegmentMetaInventory;

// A registered, shared, immutable segment meta. Copies are further references to the
// same record; the record leaves its inventory's listing with its last holder.
class SegmentMeta {
 public:
  const InnerSegmentMeta& inner() const noexcept { return *tracked_; }
  const SegmentId& id() const noexcept { return inner().segment_id; }
  std::uint32_t max_doc() const noexcept { return inner().max_doc; }
  std::uint32_t num_deleted_docs() const noexcept { return inner().num_deleted_docs(); }
  std::uint32_t num_docs() const noexcept { return inner().num_docs(); }
  bool has_deletes() const noexcept { return inner().deletes.has_value(); }
  const std::optional<DeleteMeta>& deletes() const noexcept { return inner().deletes; }
  std::optional<std::uint64_t> delete_opstamp() const noexcept { return inner().delete_opstamp(); }
  bool include_temp_doc_store() const noexcept { return inner().includes_temp_doc_store(); }
  // Clears include_temp_doc_store once the segment's files are complete.
  void untrack_temp_docstore() const noexcept { inner().include_temp_doc_store->store(false); }

  // The inventory this meta is registered in.
  SegmentMetaInventory inventory() const;

  // Whether both are the very same registered record.
  bool same_record(const SegmentMeta& other) const noexcept { return tracked_.same_item(other.tracked_); }

  // Tracked(InnerSegmentMeta { ... })
  void debug_to(std::string& out) const;

 private:
  friend class SegmentMetaInventory;
  using Tracked = common::LiveInventory<InnerSegmentMeta>::Tracked;
  explicit SegmentMeta(Tracked tracked) : tracked_(std::move(tracked)) {}
  Tracked tracked_;
};

// The registry of the segment metas alive for one index. A shared handle: copies
// see the same registry, and registering through a const handle is allowed.
//
// Concurrency: every call may run on any thread at once. The registry's one mutex
// (inside LiveInventory) is held only while a meta is registered or released and
// while all() copies the list, never while the caller's code runs; wait_until
// calls `done` under it, so `done` must not touch the inventory. all() sees every
// meta registered before it started and none released before it started; a meta
// released while it runs may or may not be listed, and a listed meta stays alive
// as long as the returned reference. A SegmentMeta itself is immutable but for
// include_temp_doc_store, an atomic flag.
class SegmentMetaInventory {
 public:
  SegmentMetaInventory();

  // Registers a new meta: `max_doc` documents, no deletes, include_temp_doc_store set
  // (the meta of a segment that is being written).
  SegmentMeta new_segment_meta(SegmentId id, std::uint32_t max_doc) const;
  // Registers `inner` as it is.
  SegmentMeta track(InnerSegmentMeta inner) const;

  // New references to every meta still held somewhere, in no particular order.
  std::vector<SegmentMeta> all() const;
  // The number of metas still held.
  std::size_t num_live() const;
  // Blocks until `done(num_live())` holds; re-checked on every registration and release.
  void wait_until(const std::function<bool(std::size_t)>& done) const;

  friend bool operator==(const SegmentMetaInventory&, const SegmentMetaInventory&) = default;

 private:
  friend class SegmentMeta;
  explicit SegmentMetaInventory(common::LiveInventory<InnerSegmentMeta> items) : items_(std::move(items)) {}
  common::LiveInventory<InnerSegmentMeta> items_;
};

// A new meta for a segment just written: `meta` must have max_doc 0 and no deletes
// (anything else stops the program); same id, `max_doc`, include_temp_doc_store set.
SegmentMeta segment_meta_with_max_doc(const SegmentMeta& meta, std::uint32_t max_doc);

// A new meta after deletes were applied up to `opstamp`. More deletes than documents
// stops the program with "There cannot be more deleted docs than there are docs.".
SegmentMeta segment_meta_set_deletes(const SegmentMeta& meta, std::uint32_t num_deleted_docs, std::uint64_t opstamp);

}  // namespace tessera::index
