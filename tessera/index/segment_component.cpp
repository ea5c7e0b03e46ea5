/*
 * Derives a segment's file names from its meta alone, without looking at the disk, so a listed
 * file need not exist.
 */
#include "tessera/index/segment_component.h"

#include <fmt/format.h>

namespace tessera::index {

std::filesystem::path segment_file_path(const InnerSegmentMeta& meta, SegmentComponent component) {
  std::string name = meta.segment_id.short_uuid_string();
  switch (component) {
    case SegmentComponent::Postings: name += ".idx"; break;
    case SegmentComponent::Positions: name += ".pos"; break;
    case SegmentComponent::FastFields: name += ".fast"; break;
    case SegmentComponent::FieldNorms: name += ".fieldnorm"; break;
    case SegmentComponent::Terms: name += ".term"; break;
    case SegmentComponent::Store: name += ".store"; break;
    case SegmentComponent::TempStore: name += ".store.temp"; break;
    // The name follows the meta's deletes: opstamp 41 gives ".41.del", and a meta without deletes
    // gives ".0.del". A meta with a newer opstamp therefore names a new file and leaves the older
    // one's name alone.
    case SegmentComponent::Delete: fmt::format_to(std::back_inserter(name), ".{}.del", meta.delete_opstamp().value_or(0)); break;
  }
  return name;
}

std::filesystem::path segment_file_path(const SegmentMeta& meta, SegmentComponent component) {
  return segment_file_path(meta.inner(), component);
}

std::vector<std::filesystem::path> segment_list_files(const SegmentMeta& meta) {
  // Read once, before the loop, because another holder of the meta may clear the shared flag at
  // any time.
  const bool with_temp = meta.include_temp_doc_store();
  std::vector<std::filesystem::path> files;
  files.reserve(kAllSegmentComponents.size());
  for (SegmentComponent c : kAllSegmentComponents) {
    if (c == SegmentComponent::TempStore && !with_temp) continue;
    files.push_back(segment_file_path(meta, c));
  }
  return files;
}

}  // namespace tessera::index
