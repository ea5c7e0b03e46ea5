// File-name suggestions from the terms of the field `name`, for keywords the
// parsed query misses: a FuzzyTermQuery of the keyword exactly as typed (not
// normalised, not lowercased, blanks kept), distance 1, a swap of two
// neighbouring characters costing two edits, and prefix matching (a term
// matches when some prefix of it is within one edit).
//
//   keyword "reprot" does not match "report" (a swap is two edits);
//   "repotr" does not either; "reporx", "repor", "reportt" and "rep" do.
//
// Suggestions carry the file name only: abs_path "", times and size 0, is_dir
// false, no snippet; nothing looks at the file system. A path the index holds
// twice is suggested once; equal names in different folders stay apart.
// Engine errors are logged at Error, target "trovia::idx_store::suggest".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/idx_store/mod/index_store.h"
#include "src/idx_store/utils/file_view.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/reader/searcher.h"

namespace trovia::idx_store::suggest {

inline constexpr std::string_view kSuggestLogTarget = "trovia::idx_store::suggest";

// The fuzzy step alone: leases its own searcher (the reader is not reloaded).
std::vector<utils::FileView> suggest_path(IndexStore& store, const std::string& keyword, std::uint64_t limit);

// The stored paths of the hits, in hit order, each normalised path once;
// hits whose document cannot be read or whose path is not UTF-8 bytes are left
// out.
std::vector<std::string> hit_paths(const IndexStore& store, const tessera::reader::Searcher& searcher,
                                   const tessera::collector::TopScoreCollector::Fruit& hits);

// One suggestion record per path.
std::vector<utils::FileView> suggestion_views(const std::vector<std::string>& paths);

}  // namespace trovia::idx_store::suggest
