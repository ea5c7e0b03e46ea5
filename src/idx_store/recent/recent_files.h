// Recent files: the newest of a set of candidate documents, for a blank keyword.
//
//   main way   AllQuery, 2 × limit candidates
//   fallback   on an engine error: "*" through the main parser, then "a"
//   listing    each candidate's stored path whose file has readable metadata
//              (repeated paths once), newest first, the first `limit` of them
//              turned into records by to_file_views
//
// A search that succeeds without a hit ends the call with an empty list; the
// fallbacks follow engine errors only. Errors are logged at Error, target
// "trovia::idx_store::recent"; the call never fails to its caller. Each way
// gives its searcher back before the next leases, and before to_file_views
// (which may delete documents of vanished files) runs.
//
// The candidates are the collector's first 2 × limit documents among equal
// scores, not the newest of the whole index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/idx_store/mod/index_store.h"
#include "src/idx_store/utils/file_view.h"
#include "src/idx_store/utils/hits.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/query/query.h"
#include "tessera/reader/searcher.h"

namespace trovia::idx_store::recent {

inline constexpr std::string_view kRecentLogTarget = "trovia::idx_store::recent";

std::vector<utils::FileView> search_recent_files(IndexStore& store, std::uint64_t limit);

// The queries of the three ways; the defaults are the program's, tests put in
// queries that fail.
struct RecentWays {
  const tessera::query::Query* main = nullptr;  // null: AllQuery
  std::string_view wildcard = "*";
  std::string_view simple = "a";
  // Off for a caller that has just reloaded the reader (a reload rebuilds every
  // searcher of the pool); the fallbacks reload all the same.
  bool reload = true;
};
std::vector<utils::FileView> search_recent_files(IndexStore& store, std::uint64_t limit, const RecentWays& ways);

// Listing steps 2 to 4 on the existing paths with their times
// (existing_hit_paths): newest first, the first `limit`, to_file_views. Call
// with no searcher leased.
std::vector<utils::FileView> newest_file_views(IndexStore& store, std::vector<utils::TimedPath> paths,
                                               std::uint64_t limit);

}  // namespace trovia::idx_store::recent
