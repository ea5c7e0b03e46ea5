// The paginated search of the search page: candidates, filters, sort, one page.
//
//   1. limit = max(max_search_results, page_no × page_size, page_size), the
//      product saturating at the largest 64-bit value (page 0 enters as 0);
//   2. candidates: search_files(kw, limit, is_dir_opt, ext_opt) for a keyword,
//      search_recent_files(limit) for a blank one;
//   3. filter_paged_results with the sets split_query_keywords makes of ext_opt
//      and exclude_ext_opt (a set only when the text is given); total = what is
//      left;
//   4. sort_paged_results, then the rows of page_range;
//   5. page_no = the page served, page_size as asked, tokenized =
//      tokenize_keyword(kw), for a blank keyword too.
// The searches turn failures into empty lists, so the reply always comes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/idx_store/mod/index_store.h"
#include "src/idx_store/utils/file_view.h"

namespace trovia::idx_store::query {

struct PagedSearchRequest {
  std::string kw;
  std::uint64_t page_no = 1;
  std::uint64_t page_size = 20;
  std::optional<bool> is_dir_opt{};
  std::optional<std::string> ext_opt{};
  std::optional<std::string> exclude_ext_opt{};
  std::optional<std::uint64_t> modified_time_start{};
  std::optional<std::uint64_t> modified_time_end{};
  std::optional<std::uint64_t> size_min{};
  std::optional<std::uint64_t> size_max{};
  std::optional<std::string> sort_field{};
  std::optional<std::string> sort_order{};
};

// Reads max_search_results from USER_SETTING (a poisoned settings lock stops the
// program).
utils::PagedSearchResult search_paginated(IndexStore& store, PagedSearchRequest request);

// The same with max_search_results given.
utils::PagedSearchResult search_paginated(IndexStore& store, PagedSearchRequest request,
                                          std::uint64_t max_search_results);

}  // namespace trovia::idx_store::query
