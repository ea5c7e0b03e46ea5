#include "tessera/reader/generation.h"

#include <algorithm>

namespace tessera::reader {

TrackedGeneration GenerationInventory::track(GenerationRecord record) const {
  auto tracked = std::make_shared<const GenerationRecord>(std::move(record));
  std::lock_guard lock(state_->mutex);
  // Dead entries are dropped here, so the list stays as long as the live records.
  std::erase_if(state_->records, [](const auto& weak) { return weak.expired(); });
  state_->records.push_back(tracked);
  return tracked;
}

std::vector<TrackedGeneration> GenerationInventory::list() const {
  std::vector<TrackedGeneration> live;
  std::lock_guard lock(state_->mutex);
  for (const auto& weak : state_->records) {
    if (auto record = weak.lock()) live.push_back(std::move(record));
  }
  return live;
}

}  // namespace tessera::reader
