/*
 * Narrows, orders and slices a vector of records in memory. The functions do not call one another:
 * the caller filters first, then sorts, and takes the page range from the count that is left.
 * Extensions are matched in lowercase throughout, and the sets cut from query text are already in
 * that form.
 */
#include "src/idx_store/query/paged_filters.h"

#include <algorithm>
#include <utility>

#include "src/idx_store/utils/text.h"

namespace trovia::idx_store::query {

using utils::record_extension;
using utils::unicode_lowercase;

std::set<std::string> split_query_keywords(std::string_view text) {
  std::set<std::string> out;
  std::size_t start = 0;
  // The end of the text acts as a last separator. In "PDF, docx" the comma closes "PDF", the blank
  // closes an empty piece that is dropped, and the end closes "docx".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ' ' && text[i] != ',') continue;
    std::string_view piece = utils::trim_white_space(text.substr(start, i - start));
    if (!piece.empty()) out.insert(unicode_lowercase(piece));
    start = i + 1;
  }
  return out;
}

namespace {

bool passes(const FileView& record, const PagedFilters& f) {
  // Only the record's side is lowercased here, so both extension sets must hold lowercase entries,
  // as split_query_keywords produces them.
  const std::string ext = unicode_lowercase(record_extension(record.abs_path));
  if (f.exclude_exts && !f.exclude_exts->empty() && !ext.empty() && f.exclude_exts->contains(ext)) return false;
  if (f.blank_keyword && f.is_dir_opt && *f.is_dir_opt != record.is_dir) return false;
  if (f.include_exts && !ext.empty() && !f.include_exts->contains(ext)) return false;
  if (f.modified_time_start && record.mod_at < *f.modified_time_start) return false;
  if (f.modified_time_end && record.mod_at > *f.modified_time_end) return false;
  if (f.size_min && record.size < *f.size_min) return false;
  if (f.size_max && record.size > *f.size_max) return false;
  return true;
}

}  // namespace

void filter_paged_results(std::vector<FileView>& records, const PagedFilters& filters) {
  std::erase_if(records, [&](const FileView& r) { return !passes(r, filters); });
}

void sort_paged_results(std::vector<FileView>& records, const std::optional<std::string>& sort_field,
                        const std::optional<std::string>& sort_order, bool blank_keyword) {
  const bool ascending = sort_order && *sort_order == "asc";
  auto by = [&](auto key, bool asc) {
    std::stable_sort(records.begin(), records.end(), [&](const FileView& a, const FileView& b) {
      // Descending swaps the operands instead of negating the result: equal keys still compare
      // false both ways, which keeps the ordering strict and leaves ties in their incoming order.
      return asc ? key(a) < key(b) : key(b) < key(a);
    });
  };
  auto size = [](const FileView& r) { return r.size; };
  auto modified = [](const FileView& r) { return r.mod_at; };
  if (sort_field && *sort_field == "size") {
    by(size, ascending);
  } else if (sort_field && *sort_field == "modifiedTime") {
    by(modified, ascending);
  } else if (blank_keyword) {
    by(modified, false);
  }
}

PageRange page_range(std::uint64_t page_no, std::uint64_t page_size, std::uint64_t total) noexcept {
  const std::uint64_t served = page_no == 0 ? 1 : page_no;
  // Page 3 of size 20 starts at 40; with 45 records the range is [40, 45). Saturation keeps a huge
  // page number from wrapping round to an early row.
  const std::uint64_t first = utils::saturating_mul(served - 1, page_size);
  // Only the end is capped by the total. Page 4 of the same 45 records gives first 60 and end 45,
  // so a caller must check first < end before indexing.
  const std::uint64_t end = std::min(total, utils::saturating_add(first, page_size));
  return {served, first, end};
}

std::vector<FileView> filter_hits_by_kind(std::vector<FileView> records, std::optional<bool> is_dir_opt,
                                          const std::optional<std::string>& ext_opt, std::uint64_t n) {
  const std::optional<std::string> wanted = ext_opt ? std::optional(unicode_lowercase(*ext_opt)) : std::nullopt;
  std::vector<FileView> out;
  for (FileView& record : records) {
    // The limit counts kept records, so rejected ones do not use it up, and n = 0 returns nothing.
    if (out.size() >= n) break;
    if (is_dir_opt && *is_dir_opt != record.is_dir) continue;
    // Unlike the paged filter, a record without extension fails here unless the wanted extension
    // is itself empty.
    if (wanted && unicode_lowercase(record_extension(record.abs_path)) != *wanted) continue;
    // The vector was taken by value, so moving records out of it leaves the caller's own copy
    // untouched.
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace trovia::idx_store::query
