// Path suggestions for the `suggest` command: the names of the best `limit` hits
// of the main parser's query of normalize_query_text(keyword) (keyword_query.h),
// with no filter and no look at the file system; when that yields no path (a
// parse or engine error included, logged at Error under
// "trovia::idx_store::query"), the fuzzy step of suggest_path.h. The two never
// mix. Records as suggest_path.h describes; a path held twice is suggested once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/idx_store/mod/index_store.h"
#include "src/idx_store/utils/file_view.h"

namespace trovia::idx_store::query {

std::vector<utils::FileView> search_paths(IndexStore& store, std::string keyword, std::uint64_t limit);

}  // namespace trovia::idx_store::query
