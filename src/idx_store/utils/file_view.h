// The records every search answers with, and their JSON.
//
//   FileView           {"abs_path":"C:/a/b.txt","name":"b.txt","created_at":1,"mod_at":2,"size":3,
//                       "is_dir":false,"content_snippet":null}
//   SearchResult       {"file_view":[FileView...],"tokenized":"..."}
//   PagedSearchResult  {"page_no":1,"page_size":20,"total":57,"rows":[FileView...],"tokenized":"..."}
//
// Keys are the field names in field order, every key always present, compact
// text (no blank between tokens); an absent snippet is null. Times are whole
// seconds since 1970-01-01 UTC (0 for earlier times) and, like the size and the
// kind, come from the file system when the record is built, never from the
// index.
//
// The serialisers cannot fail: every text of a record is valid UTF-8 (paths are
// checked when read from the index, snippets are cut on character boundaries),
// which is all the JSON writer could refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/file_metadata.h"
#include "tessera/json/writer.h"

namespace trovia::idx_store::utils {

struct FileView {
  std::string abs_path;  // "/" separators only
  std::string name;      // last component of abs_path
  std::uint64_t created_at = 0;
  std::uint64_t mod_at = 0;
  std::uint64_t size = 0;
  bool is_dir = false;
  std::optional<std::string> content_snippet;

  friend bool operator==(const FileView&, const FileView&) = default;
};

struct SearchResult {
  std::vector<FileView> file_view;
  std::string tokenized;
};

struct PagedSearchResult {
  std::uint64_t page_no = 1;  // the page served, at least 1
  std::uint64_t page_size = 0;
  std::uint64_t total = 0;  // records after filtering, before paging
  std::vector<FileView> rows;
  std::string tokenized;
};

// Appends one FileView object to the writer.
void serialize_file_view(const FileView& view, tessera::json::Writer& writer);
std::string serialize_search_result(SearchResult result);
std::string serialize_paged_search_result(PagedSearchResult result);

// The record of `abs_path` (already with "/" separators) from its metadata,
// without a snippet.
FileView file_view_from_metadata(std::string abs_path, const platform::FileMetadata& metadata);

}  // namespace trovia::idx_store::utils
