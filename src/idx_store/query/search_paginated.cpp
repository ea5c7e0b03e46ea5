/*
 * Builds one page in memory: a candidate list is fetched, filtered, sorted and then cut. The short
 * overload only adds the result ceiling from the settings; the other does the work. It reloads the
 * reader once at the start and calls both kinds of search in their form without a reload, so the
 * costly step is not paid twice.
 */
#include "src/idx_store/query/search_paginated.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "src/idx_store/init/open_index.h"
#include "src/idx_store/query/paged_filters.h"
#include "src/idx_store/query/search_files.h"
#include "src/idx_store/recent/recent_files.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/idx_store/utils/text.h"
#include "src/user_setting/user_setting.h"

namespace trovia::idx_store::query {

utils::PagedSearchResult search_paginated(IndexStore& store, PagedSearchRequest request) {
  std::uint64_t max_search_results = 0;
  {
    // The guard lives only in this block, so the settings are not held locked while the search
    // runs.
    auto settings = user_setting::USER_SETTING.read();
    max_search_results = settings->max_search_results;
  }
  return search_paginated(store, std::move(request), max_search_results);
}

utils::PagedSearchResult search_paginated(IndexStore& store, PagedSearchRequest request,
                                          std::uint64_t max_search_results) {
  reload_reader(store);
  // With a ceiling of 100 and 20 rows a page, page 2 asks for 100 candidates and page 8 for 160.
  // Listing page_size separately keeps room for a full page when page_no is 0.
  const std::uint64_t limit = std::max(
      {max_search_results, utils::saturating_mul(request.page_no, request.page_size), request.page_size});
  const bool blank = utils::trim_white_space(request.kw).empty();

  std::vector<utils::FileView> records;
  std::string tokenized;
  if (blank) {
    // The kind and extension are not part of this search; the filters below apply them to its
    // records.
    records = recent::search_recent_files(store, limit, {.reload = false});
  } else {
    utils::SearchResult found = search_files_without_reload(store, request.kw, limit, request.is_dir_opt, request.ext_opt);
    records = std::move(found.file_view);
    // The keyword road gives tokenize_keyword(kw) unless a failure left it empty.
    tokenized = std::move(found.tokenized);
  }
  // Covers the blank keyword and an extension text that did not parse, which both arrive here with
  // an empty string.
  if (tokenized.empty()) tokenized = tokenization::tokenize_keyword(*store.segmenter, request.kw);

  PagedFilters filters;
  filters.blank_keyword = blank;
  filters.is_dir_opt = request.is_dir_opt;
  if (request.ext_opt) filters.include_exts = split_query_keywords(*request.ext_opt);
  if (request.exclude_ext_opt) filters.exclude_exts = split_query_keywords(*request.exclude_ext_opt);
  filters.modified_time_start = request.modified_time_start;
  filters.modified_time_end = request.modified_time_end;
  filters.size_min = request.size_min;
  filters.size_max = request.size_max;
  // Filtering comes before the count and the page range, so total and the page served refer to the
  // records that are left, not to the candidates.
  filter_paged_results(records, filters);
  sort_paged_results(records, request.sort_field, request.sort_order, blank);

  const PageRange page = page_range(request.page_no, request.page_size, records.size());
  utils::PagedSearchResult result;
  result.page_no = page.page_no;
  result.page_size = request.page_size;
  result.total = records.size();
  // An empty range leaves rows empty. With first 40 and end 45, rows 40 to 44 are moved out, so
  // records must not be read after this.
  if (page.first < page.end)
    result.rows.assign(std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(page.first)),
                       std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(page.end)));
  result.tokenized = std::move(tokenized);
  return result;
}

}  // namespace trovia::idx_store::query
