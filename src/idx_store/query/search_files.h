// Keyword search over names and paths: the `search` command and every
// paginated search with a keyword.
//
// Keyword road (the keyword trimmed is not empty):
//   query  = Must(main parser of normalize_query_text(kw))        see keyword_query.h
//          + Must(TermQuery is_dir "1"/"0")                        when is_dir_opt
//          + Must(extension parser of lowercased ext_opt)          when ext_opt
//   the best limit × 3 hits (saturating, at most the live documents), best
//   first; per hit the stored path, its metadata and, from raw_content, a
//   snippet for kw as typed; each normalised path once; the first `limit`
//   records; tokenized = tokenize_keyword(kw).
//   A hit whose file is known to be gone (gone_check.h) is dropped and its
//   documents deleted once the searcher is given back; an unreadable file is
//   only dropped.
// Blank road ("search_recent_files_with_filter"):
//   Must clauses of the kind and extension, or AllQuery without either; the
//   limit × 2 best; the paths with readable metadata, newest first, the first
//   `limit` through to_file_views; tokenized empty. When the AllQuery search
//   fails, search_recent_files filtered by filter_hits_by_kind.
//
// Failures end in a result (logged at Error; target trovia::idx_store::query on
// the keyword road, trovia::idx_store::recent on the blank road):
//   main parser fails        no records, tokenized of kw
//   extension parser fails   no records, tokenized empty (both roads)
//   search fails             no records, tokenized of kw (keyword road)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/idx_store/mod/index_store.h"
#include "src/idx_store/utils/file_view.h"

namespace trovia::idx_store::query {

utils::SearchResult search_files(IndexStore& store, std::string kw, std::uint64_t limit,
                                 std::optional<bool> is_dir_opt, std::optional<std::string> ext_opt);

// search_files on the reader as it stands, for a caller that has just reloaded
// it: a reload opens every segment and builds every searcher of the pool again,
// the largest cost of a search on a big index.
utils::SearchResult search_files_without_reload(IndexStore& store, std::string kw, std::uint64_t limit,
                                                std::optional<bool> is_dir_opt, std::optional<std::string> ext_opt);

}  // namespace trovia::idx_store::query
