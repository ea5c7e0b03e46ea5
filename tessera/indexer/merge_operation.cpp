/*
 * Creates the tracked handles of merge plans and prints a plan's segments and target opstamp for
 * debugging.
 */
#include "tessera/indexer/merge_operation.h"

#include "tessera/core/debug_fmt.h"

namespace tessera::indexer {

void MergeOperation::debug_to(std::string& out) const {
  core::debug_struct(out, "MergeOperation")
      .field("segment_ids", segment_ids())
      .field("target_opstamp", target_opstamp())
      .finish();
}

MergeOperation track_merge_operation(const MergeOperationInventory& inventory, std::vector<index::SegmentId> segment_ids,
                                     Opstamp target_opstamp) {
  // The handle's constructor is private to this friend, so each new handle starts from a plan
  // already in the inventory.
  return MergeOperation(inventory.track(InnerMergeOperation{std::move(segment_ids), target_opstamp}));
}

}  // namespace tessera::indexer
