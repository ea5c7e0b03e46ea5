/*
 * Lists the live documents at or below a folder from term dictionaries and postings alone. For
 * each segment it first collects the folder documents into a bit set, then walks the path terms in
 * a range and looks up each document's bit. `indexed_entries_below` works out the range and keeps
 * one searcher lease for the whole walk, so all segments belong to one view.
 */
#include "src/idx_store/indexing/indexed_paths.h"

#include <fmt/format.h>

#include <cstdint>
#include <span>

#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/index_damage.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/mod/index_path.h"
#include "tessera/common/bitset.h"
#include "tessera/log/log.h"
#include "tessera/query/term_set_docs.h"

namespace trovia::idx_store {

namespace {

// The folder documents of `segment`, deleted ones included.
tessera::Result<tessera::common::BitSet> folder_docs(const IndexStore& store,
                                                     const tessera::reader::SegmentReader& segment) {
  // The field holds "0" or "1", so the closed range from "1" to "1" streams just the folder term.
  // Deleted documents do no harm here, as `append_segment` filters them out.
  const auto folders = TESSERA_TRY(segment.inverted_index_for_field(store.is_dir_field));
  tessera::termdict::TermStreamer terms =
      TESSERA_TRY(folders->terms().range().ge(field_bytes("1")).le(field_bytes("1")).into_stream());
  return tessera::query::collect_term_docs(*folders, terms, segment.max_doc());
}

// Appends the live documents of `segment` whose path term lies in [base, to)
// and is `base` or below it (the range also holds siblings such as
// "folder.txt").
tessera::Result<void> append_segment(const IndexStore& store, const tessera::reader::SegmentReader& segment,
                                     std::string_view base, std::string_view below, std::string_view to,
                                     std::vector<IndexedEntry>& out) {
  const tessera::common::BitSet folders = TESSERA_TRY(folder_docs(store, segment));
  const auto paths = TESSERA_TRY(segment.inverted_index_for_field(store.path_field));
  tessera::termdict::TermStreamer terms =
      TESSERA_TRY(paths->terms().range().ge(field_bytes(base)).lt(field_bytes(to)).into_stream());
  while (TESSERA_TRY(terms.advance())) {
    const std::span<const std::uint8_t> key = terms.key();
    const std::string_view path(reinterpret_cast<const char*>(key.data()), key.size());
    // For base "/a" the range ends before "/a0". It holds "/a", "/a.txt" and "/a/b", because '.'
    // sorts before '/'; "/a.txt" fails both tests and is skipped. "/ab" is never met, as 'b' sorts
    // after '0'.
    if (path != base && !path.starts_with(below)) continue;
    const tessera::termdict::TermInfo info = TESSERA_TRY(terms.value());
    tessera::postings::BlockSegmentPostings block =
        TESSERA_TRY(paths->read_block_postings(info, tessera::schema::IndexRecordOption::Basic));
    for (auto ids = block.docs(); !ids.empty(); block.advance(), ids = block.docs()) {
      for (const tessera::postings::DocId doc : ids) {
        // Checked before the number is used to look up the deleted state and the folder bit, both
        // of which are kept per document of the segment.
        if (doc >= segment.max_doc()) {
          return std::unexpected(tessera::TesseraError::data_corruption(
              fmt::format("document {} in the postings of a segment of {} documents", doc, segment.max_doc())));
        }
        if (!segment.is_deleted(doc)) out.push_back(IndexedEntry{std::string(path), folders.contains(doc)});
      }
    }
  }
  return {};
}

}  // namespace

std::vector<IndexedEntry> indexed_entries_below(IndexStore& store, std::string_view folder) {
  std::string base = normalize_index_path(folder);
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  // The root already ends in its slash: adding another would give "//", which no path such as "/a"
  // starts with. Its upper bound is "0" for the same reason.
  const std::string below = base == "/" ? "/" : base + "/";
  // "0" follows "/": the terms from `base` up to `base` + "0" hold it and
  // everything below it.
  const std::string to = base == "/" ? "0" : base + "0";
  std::vector<IndexedEntry> out;
  auto lease = acquire_searcher(store);
  for (const auto& segment : lease->segment_readers()) {
    // `append_segment` may fail after it has added some entries. If 10 were listed before and 3
    // came from the failing segment, the list is cut back to 10.
    const std::size_t listed = out.size();
    if (auto appended = append_segment(store, *segment, base, below, to, out); !appended) {
      out.resize(listed);
      LOG_ERROR(kIndexingLogTarget, "列出 {} 下的索引路径失败: {}", folder, appended.error().message());
      note_index_read_failure("索引路径列表", appended.error());
    }
  }
  return out;
}

}  // namespace trovia::idx_store
