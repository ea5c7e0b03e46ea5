// MergeOperation: a planned merge, tracked for as long as someone holds it (the
// merge task that runs it, the planning step that starts it). The updater lists
// its inventory to leave the segments of running merges out of new plans; a plan
// released without being started frees its segments for the next planning.
#pragma once

#include <string>
#include <vector>

#include "tessera/common/live_inventory.h"
#include "tessera/index/segment_id.h"
#include "tessera/indexer/stamper.h"

namespace tessera::indexer {

struct InnerMergeOperation {
  std::vector<index::SegmentId> segment_ids;  // never empty once started
  Opstamp target_opstamp = 0;                 // deletes up to here are applied to the result
};

using MergeOperationInventory = common::LiveInventory<InnerMergeOperation>;

// A shared handle on a tracked merge plan.
class MergeOperation {
 public:
  const std::vector<index::SegmentId>& segment_ids() const noexcept { return tracked_->segment_ids; }
  Opstamp target_opstamp() const noexcept { return tracked_->target_opstamp; }

  // MergeOperation { segment_ids: [Seg("0a1b2c3d"), ...], target_opstamp: 7 }
  void debug_to(std::string& out) const;

 private:
  friend MergeOperation track_merge_operation(const MergeOperationInventory&, std::vector<index::SegmentId>, Opstamp);
  explicit MergeOperation(MergeOperationInventory::Tracked tracked) : tracked_(std::move(tracked)) {}
  MergeOperationInventory::Tracked tracked_;
};

// Registers a merge plan; it stays listed while any copy of the handle lives.
MergeOperation track_merge_operation(const MergeOperationInventory& inventory, std::vector<index::SegmentId> segment_ids,
                                     Opstamp target_opstamp);

}  // namespace tessera::indexer
