// Generation records: the segment set of one reload, and the registry of the
// records some searcher still holds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessera/common/live_inventory.h"
#include "tessera/index/segment_id.h"

namespace tessera::reader {

struct GenerationRecord {
  std::uint64_t generation_number = 0;
  // Each segment with its delete opstamp (none without a delete record), ordered
  // by the id's bytes.
  std::map<index::SegmentId, std::optional<std::uint64_t>> segments;
};

// The registry of the records some searcher still holds; a record stays listed
// while any copy of its handle is alive. Copies share the registry.
using GenerationInventory = common::LiveInventory<GenerationRecord>;
using TrackedGeneration = GenerationInventory::Tracked;

}  // namespace tessera::reader
