#include "tessera/indexer/segment_serializer.h"

namespace tessera::indexer {

std::string_view segment_file_extension(SegmentFile file) noexcept {
  switch (file) {
    case SegmentFile::Postings: return ".idx";
    case SegmentFile::Positions: return ".pos";
    case SegmentFile::FastFields: return ".fast";
    case SegmentFile::FieldNorms: return ".fieldnorm";
    case SegmentFile::Terms: return ".term";
    case SegmentFile::Store: return ".store";
    case SegmentFile::TempStore: return ".store.temp";
  }
  return "";
}

SegmentFile store_file_for(bool index_is_sorted, bool is_in_merge) noexcept {
  return index_is_sorted && !is_in_merge ? SegmentFile::TempStore : SegmentFile::Store;
}

}  // namespace tessera::indexer
