// Generation records: the segment set of one reload, and the registry of the
// records some searcher still holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessera/index/segment_id.h"

namespace tessera::reader {

struct GenerationRecord {
  std::uint64_t generation_number = 0;
  // Each segment with its delete opstamp (none without a delete record), ordered
  // by the id's bytes.
  std::map<index::SegmentId, std::optional<std::uint64_t>> segments;
};

// A handle on a record; the record stays listed while any copy is alive.
using TrackedGeneration = std::shared_ptr<const GenerationRecord>;

// Holds its records by weak reference. Copies share the registry.
class GenerationInventory {
 public:
  GenerationInventory() : state_(std::make_shared<State>()) {}

  TrackedGeneration track(GenerationRecord record) const;
  // The records with a live handle, in the order they were tracked.
  std::vector<TrackedGeneration> list() const;

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::weak_ptr<const GenerationRecord>> records;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tessera::reader
