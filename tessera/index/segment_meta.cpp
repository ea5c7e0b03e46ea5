#include "tessera/index/segment_meta.h"

#include "tessera/core/debug_fmt.h"
#include "tessera/core/poison_lock.h"

namespace tessera::index {

namespace detail {

struct InventoryState {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::weak_ptr<const TrackedSegmentMeta>> metas;
  std::size_t live = 0;
};

TrackedSegmentMeta::TrackedSegmentMeta(InnerSegmentMeta meta, std::shared_ptr<InventoryState> registry)
    : inner(std::move(meta)), inventory(std::move(registry)) {}

TrackedSegmentMeta::~TrackedSegmentMeta() {
  {
    std::lock_guard lock(inventory->mutex);
    --inventory->live;
  }
  inventory->changed.notify_all();
}

}  // namespace detail

void DeleteMeta::debug_to(std::string& out) const {
  core::debug_struct(out, "DeleteMeta").field("num_deleted_docs", num_deleted_docs).field("opstamp", opstamp).finish();
}

InnerSegmentMeta InnerSegmentMeta::make(SegmentId id, std::uint32_t max_doc, std::optional<DeleteMeta> deletes,
                                        bool include_temp_doc_store) {
  InnerSegmentMeta meta;
  meta.segment_id = id;
  meta.max_doc = max_doc;
  meta.deletes = deletes;
  meta.include_temp_doc_store->store(include_temp_doc_store);
  return meta;
}

void InnerSegmentMeta::debug_to(std::string& out) const {
  core::debug_struct(out, "InnerSegmentMeta")
      .field("segment_id", segment_id)
      .field("max_doc", max_doc)
      .field("deletes", deletes)
      .field("include_temp_doc_store", includes_temp_doc_store())
      .finish();
}

SegmentMetaInventory SegmentMeta::inventory() const { return SegmentMetaInventory(tracked_->inventory); }

void SegmentMeta::debug_to(std::string& out) const {
  out += "Tracked(";
  inner().debug_to(out);
  out += ')';
}

SegmentMetaInventory::SegmentMetaInventory() : state_(std::make_shared<detail::InventoryState>()) {}

SegmentMeta SegmentMetaInventory::new_segment_meta(SegmentId id, std::uint32_t max_doc) const {
  return track(InnerSegmentMeta::make(id, max_doc, std::nullopt, true));
}

SegmentMeta SegmentMetaInventory::track(InnerSegmentMeta inner) const {
  auto tracked = std::make_shared<const detail::TrackedSegmentMeta>(std::move(inner), state_);
  {
    std::lock_guard lock(state_->mutex);
    // Drop the entries of released metas once they outnumber the live ones, so the
    // list stays proportional to the metas held rather than to all ever registered.
    if (state_->metas.size() >= 2 * state_->live + 16) {
      std::erase_if(state_->metas, [](const auto& weak) { return weak.expired(); });
    }
    state_->metas.push_back(tracked);
    ++state_->live;
  }
  state_->changed.notify_all();
  return SegmentMeta(std::move(tracked));
}

std::vector<SegmentMeta> SegmentMetaInventory::all() const {
  std::vector<SegmentMeta> metas;
  std::lock_guard lock(state_->mutex);
  metas.reserve(state_->live);
  for (const auto& weak : state_->metas) {
    // A strong reference taken here is never the last one dropped under the lock:
    // they all leave in the returned list.
    if (auto strong = weak.lock()) metas.push_back(SegmentMeta(std::move(strong)));
  }
  return metas;
}

std::size_t SegmentMetaInventory::num_live() const {
  std::lock_guard lock(state_->mutex);
  return state_->live;
}

void SegmentMetaInventory::wait_until(const std::function<bool(std::size_t)>& done) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return done(state_->live); });
}

SegmentMeta segment_meta_with_max_doc(const SegmentMeta& meta, std::uint32_t max_doc) {
  if (meta.max_doc() != 0 || meta.has_deletes())
    core::abort_with("segment_meta_with_max_doc: the meta must be that of a new segment (max_doc 0, no deletes)");
  return meta.inventory().track(InnerSegmentMeta::make(meta.id(), max_doc, std::nullopt, true));
}

SegmentMeta segment_meta_set_deletes(const SegmentMeta& meta, std::uint32_t num_deleted_docs, std::uint64_t opstamp) {
  if (num_deleted_docs > meta.max_doc()) core::abort_with("There cannot be more deleted docs than there are docs.");
  return meta.inventory().track(
      InnerSegmentMeta::make(meta.id(), meta.max_doc(), DeleteMeta{num_deleted_docs, opstamp}, true));
}

}  // namespace tessera::index
