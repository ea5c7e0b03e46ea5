// Segment: the handle of one segment of an index, a clone of the index handle
// and the segment's meta. It names the segment's files (segment_component.h)
// and opens them through the index's managed directory, which registers every
// file it creates.
//
// A Segment is a value: copies share the index's parts and the meta's record.
// Any thread may use its own copy; the directory and the inventory behind it
// are safe to share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/directory/directory.h"
#include "tessera/directory/file_slice.h"
#include "tessera/index/index.h"
#include "tessera/index/segment_component.h"
#include "tessera/index/segment_id.h"
#include "tessera/index/segment_meta.h"

namespace tessera::index {

class Segment {
 public:
  Segment(const Index& index, SegmentMeta meta);
  Segment(const Segment& other);
  Segment& operator=(const Segment& other);
  Segment(Segment&&) noexcept = default;
  Segment& operator=(Segment&&) noexcept = default;

  const Index& index() const noexcept { return *index_; }
  const SegmentMeta& meta() const noexcept { return meta_; }
  const schema::Schema& schema() const noexcept { return index_->schema(); }
  const IndexSettings& settings() const noexcept { return index_->settings(); }
  const SegmentId& id() const noexcept { return meta_.id(); }
  std::uint32_t max_doc() const noexcept { return meta_.max_doc(); }

  // The relative file name of a component (the id's 32 hex digits and the extension).
  std::filesystem::path relative_path(SegmentComponent component) const { return segment_file_path(meta_, component); }

  Result<directory::FileSlice> open_read(SegmentComponent component) const;
  Result<directory::WritePtr> open_write(SegmentComponent component) const;

  // The same segment with the meta of its written documents (segment_meta_with_max_doc).
  Segment with_max_doc(std::uint32_t max_doc) const;
  // The same segment with deletes applied up to `opstamp` (segment_meta_set_deletes).
  Segment with_delete_meta(std::uint32_t num_deleted_docs, std::uint64_t opstamp) const;

 private:
  std::unique_ptr<Index> index_;  // a clone: cheap, and shares everything with the original
  SegmentMeta meta_;
};

// A new, empty segment of `index`: a fresh random id, max_doc 0, no deletes and
// include_temp_doc_store set, registered in the index's inventory for as long as
// any copy of its meta lives. Drawing the id reads the system's random source;
// the rare failure of that read is returned.
Result<Segment> create_segment(const Index& index);

// The segments of the last commit: the segment metas of the index's meta.json in
// their stored order, registered in the inventory. The read and parse errors of
// load_metas are returned unchanged.
Result<std::vector<SegmentMeta>> load_segment_metas(const Index& index);

}  // namespace tessera::index
