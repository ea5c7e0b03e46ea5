// The filters, sort orders and paging of the paginated search, on the records
// that a search returned.
//
// filter_paged_results keeps a record when, in this order:
//   1. exclusion: no exclusion set, or it is empty, or it lacks the record's
//      extension (a record without extension is never excluded);
//   2. kind, for a blank keyword only: no is_dir_opt, or it equals is_dir (the
//      keyword search applied it already);
//   3. inclusion: no inclusion set, or the record has no extension, or the set
//      holds it (an empty set that exists drops every record with an extension);
//   4. each range bound that is given, inclusive: start <= mod_at <= end,
//      size_min <= size <= size_max.
// Extensions (record_extension) are compared lowercased.
//
// sort_paged_results (stable; texts compared exactly):
//   sort_field      sort_order              order
//   "size"          "asc"                   size ascending
//   "size"          other or none           size descending
//   "modifiedTime"  "asc"                   mod_at ascending
//   "modifiedTime"  other or none           mod_at descending
//   other or none   any                     keyword: as given (relevance); blank: mod_at descending
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/idx_store/utils/file_view.h"

namespace trovia::idx_store::query {

using utils::FileView;

// Cut at every " " and ",", pieces trimmed of Unicode white space, empty ones
// dropped, the rest lowercased: "PDF, docx" -> {"docx", "pdf"}.
std::set<std::string> split_query_keywords(std::string_view text);

struct PagedFilters {
  bool blank_keyword = false;
  std::optional<bool> is_dir_opt;
  std::optional<std::set<std::string>> include_exts;
  std::optional<std::set<std::string>> exclude_exts;
  std::optional<std::uint64_t> modified_time_start;
  std::optional<std::uint64_t> modified_time_end;
  std::optional<std::uint64_t> size_min;
  std::optional<std::uint64_t> size_max;
};

// Keeps, in place and in order, the records that pass.
void filter_paged_results(std::vector<FileView>& records, const PagedFilters& filters);

void sort_paged_results(std::vector<FileView>& records, const std::optional<std::string>& sort_field,
                        const std::optional<std::string>& sort_order, bool blank_keyword);

// The page served (0 is served as 1) and the range [first, end) of its rows
// among `total` records, without overflow.
struct PageRange {
  std::uint64_t page_no;
  std::uint64_t first;
  std::uint64_t end;
};
PageRange page_range(std::uint64_t page_no, std::uint64_t page_size, std::uint64_t total) noexcept;

// The first `n` records that pass the kind and extension test, in order: no
// is_dir_opt or it equals is_dir; no ext_opt or it equals the record's extension,
// both lowercased (no extension counts as the empty text).
std::vector<FileView> filter_hits_by_kind(std::vector<FileView> records, std::optional<bool> is_dir_opt,
                                          const std::optional<std::string>& ext_opt, std::uint64_t n);

}  // namespace trovia::idx_store::query
