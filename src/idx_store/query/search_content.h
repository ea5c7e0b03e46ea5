// Content search: files whose extracted text matches a keyword, best first,
// each with a snippet of its stored text around the keyword as typed.
//
//   query    content parser of normalize_query_text(keyword) (keyword_query.h)
//   hits     the best limit × 3 (saturating, at most the live documents)
//   records  per hit the stored path (each normalised path once) with readable
//            metadata; snippet from raw_content for the keyword as typed (none
//            for empty text or when the typed words are not in it); the first
//            `limit`
// Nothing is deleted: a hit whose file cannot be read is only left out.
// Failures are logged at Error, target "trovia::idx_store::query", and give an
// empty list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/idx_store/mod/index_store.h"
#include "src/idx_store/utils/file_view.h"

namespace trovia::idx_store::query {

std::vector<utils::FileView> search_content(IndexStore& store, std::string keyword, std::uint64_t limit);

}  // namespace trovia::idx_store::query
