// The files of a segment. Each is named by the segment id's short form (32 hex
// digits) and an extension:
//
//   Postings ".idx"   Positions ".pos"   FastFields ".fast"   FieldNorms ".fieldnorm"
//   Terms ".term"     Store ".store"     TempStore ".store.temp"
//   Delete "." + D + ".del", D the delete opstamp in decimal, 0 without deletes
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tessera/index/segment_meta.h"

namespace tessera::index {

enum class SegmentComponent : std::uint8_t {
  Postings = 0,
  Positions = 1,
  FastFields = 2,
  FieldNorms = 3,
  Terms = 4,
  Store = 5,
  TempStore = 6,
  Delete = 7,
};

inline constexpr std::array<SegmentComponent, 8> kAllSegmentComponents = {
    SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::FastFields,
    SegmentComponent::FieldNorms, SegmentComponent::Terms,   SegmentComponent::Store,
    SegmentComponent::TempStore, SegmentComponent::Delete};

// The relative file name of `component` of the segment.
std::filesystem::path segment_file_path(const InnerSegmentMeta& meta, SegmentComponent component);
std::filesystem::path segment_file_path(const SegmentMeta& meta, SegmentComponent component);

// The names of every file the segment may own, in component order: all eight while
// include_temp_doc_store is set, the seven without the temporary store after.
std::vector<std::filesystem::path> segment_list_files(const SegmentMeta& meta);

}  // namespace tessera::index
