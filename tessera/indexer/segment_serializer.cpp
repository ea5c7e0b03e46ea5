#include "tessera/indexer/segment_serializer.h"

namespace tessera::indexer {

SegmentComponent store_file_for(bool index_is_sorted, bool is_in_merge) noexcept {
  return index_is_sorted && !is_in_merge ? SegmentComponent::TempStore : SegmentComponent::Store;
}

}  // namespace tessera::indexer
