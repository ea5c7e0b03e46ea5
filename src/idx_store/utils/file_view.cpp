/*
 * Builds search records from file metadata and writes them as JSON. Each result serialiser owns
 * one writer, reserves its estimated size, and hands it by reference through the array helper to
 * the single-record function, so all parts land in one text. Calls to the writer follow the
 * output's order: each key must be followed directly by its value.
 */
#include "src/idx_store/utils/file_view.h"

#include <utility>

#include "src/utils/paths.h"

namespace trovia::idx_store::utils {

void serialize_file_view(const FileView& view, tessera::json::Writer& writer) {
  writer.begin_object();
  writer.key("abs_path");
  writer.string(view.abs_path);
  writer.key("name");
  writer.string(view.name);
  writer.key("created_at");
  writer.u64(view.created_at);
  writer.key("mod_at");
  writer.u64(view.mod_at);
  writer.key("size");
  writer.u64(view.size);
  writer.key("is_dir");
  writer.boolean(view.is_dir);
  // Written before the test, so both branches supply exactly one value for it.
  writer.key("content_snippet");
  if (view.content_snippet) {
    writer.string(*view.content_snippet);
  } else {
    writer.null();
  }
  writer.end_object();
}

namespace {

void serialize_views(const std::vector<FileView>& views, tessera::json::Writer& writer) {
  writer.begin_array();
  for (const FileView& view : views) serialize_file_view(view, writer);
  writer.end_array();
}

// About what one record takes, so that the text is sized once.
std::size_t estimated_bytes(const std::vector<FileView>& views) {
  std::size_t bytes = 64;
  // One record with a 10-byte path, a 5-byte name and no snippet gives 64 + 120 + 20 + 5 = 209.
  // The figure only feeds reserve, so it affects allocation and not the output.
  for (const FileView& v : views)
    bytes += 120 + 2 * v.abs_path.size() + v.name.size() + (v.content_snippet ? v.content_snippet->size() : 0);
  return bytes;
}

}  // namespace

std::string serialize_search_result(SearchResult result) {
  tessera::json::Writer writer;
  writer.reserve(estimated_bytes(result.file_view) + result.tokenized.size());
  writer.begin_object();
  writer.key("file_view");
  serialize_views(result.file_view, writer);
  writer.key("tokenized");
  writer.string(result.tokenized);
  writer.end_object();
  return writer.take();
}

std::string serialize_paged_search_result(PagedSearchResult result) {
  tessera::json::Writer writer;
  writer.reserve(estimated_bytes(result.rows) + result.tokenized.size());
  writer.begin_object();
  writer.key("page_no");
  writer.u64(result.page_no);
  writer.key("page_size");
  writer.u64(result.page_size);
  writer.key("total");
  // Written as the caller set it, independent of how many rows this page holds.
  writer.u64(result.total);
  writer.key("rows");
  serialize_views(result.rows, writer);
  writer.key("tokenized");
  writer.string(result.tokenized);
  writer.end_object();
  return writer.take();
}

FileView file_view_from_metadata(std::string abs_path, const platform::FileMetadata& metadata) {
  FileView view;
  // Must come before the move on the next line, which leaves abs_path with unspecified contents.
  view.name = trovia::utils::path_file_name(abs_path);
  view.abs_path = std::move(abs_path);
  view.created_at = platform::unix_seconds(metadata.created);
  view.mod_at = platform::unix_seconds(metadata.modified);
  view.size = metadata.size;
  view.is_dir = metadata.is_dir;
  return view;
}

}  // namespace trovia::idx_store::utils
