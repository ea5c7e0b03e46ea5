/*
 * Lists the newest files by trying up to three queries in turn. Each attempt yields a Listing,
 * which holds either paths with their times or the engine's error, and the first to succeed goes
 * through newest_file_views to become records. Leases stay inside the helper that searches, so
 * none is held when the records are made.
 */
#include "src/idx_store/recent/recent_files.h"

#include <optional>
#include <utility>

#include "src/idx_store/init/index_damage.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/utils/hits.h"
#include "src/idx_store/utils/text.h"
#include "tessera/log/log.h"
#include "tessera/query/all_query.h"

namespace trovia::idx_store::recent {

using tessera::collector::TopScoreCollector;

// Takes the paths by value because it sorts them in place and moves their strings out. The times
// serve only this sort and are dropped after it. The cut to the limit has to follow the sort, or
// newer files could be lost to older ones.
std::vector<utils::FileView> newest_file_views(IndexStore& store, std::vector<utils::TimedPath> paths,
                                               std::uint64_t limit) {
  utils::sort_newest_first(paths);
  std::vector<std::string> newest;
  newest.reserve(paths.size());
  for (utils::TimedPath& path : paths) newest.push_back(std::move(path.path));
  return utils::to_file_views(store, utils::collect_recent_hits(std::move(newest), limit));
}

namespace {

// One way of the listing: the query's best 2 × limit hits, or the engine's error.
using Listing = tessera::Result<std::vector<utils::TimedPath>>;

// The lease ends on return, which lets the caller go straight on to newest_file_views. Limit 50
// asks for up to 100 candidates, so that some may turn out to have no readable file.
Listing list_with(IndexStore& store, const tessera::query::Query& query, std::uint64_t limit) {
  auto lease = acquire_searcher(store);
  auto hits = lease->search(query, TopScoreCollector::with_limit(
                                       utils::collector_limit(*lease, utils::saturating_mul(limit, 2))));
  if (!hits) {
    note_index_read_failure("最近文件", hits.error());
    return std::unexpected(std::move(hits.error()));
  }
  return utils::existing_hit_paths(store, *lease, *hits);
}

// A way that parses `text` with the main parser first. None when the parse
// failed (logged with `parse_failed`).
std::optional<Listing> list_parsed(IndexStore& store, std::string_view text, std::uint64_t limit,
                                   bool& parse_failed, std::string& parse_error) {
  reload_reader(store);
  auto parsed = store.query_parser.parse(text);
  if (!parsed) {
    parse_failed = true;
    parse_error = parsed.error().message();
    return std::nullopt;
  }
  return list_with(store, **parsed, limit);
}

}  // namespace

std::vector<utils::FileView> search_recent_files(IndexStore& store, std::uint64_t limit) {
  return search_recent_files(store, limit, RecentWays{});
}

std::vector<utils::FileView> search_recent_files(IndexStore& store, std::uint64_t limit, const RecentWays& ways) {
  if (ways.reload) reload_reader(store);
  const tessera::query::AllQuery all;
  // A query given in `ways` is only borrowed and has to outlive the call.
  Listing listing = list_with(store, ways.main != nullptr ? *ways.main : all, limit);
  if (listing) return newest_file_views(store, std::move(*listing), limit);
  LOG_ERROR(kRecentLogTarget, "search_recent_files: 执行搜索失败，错误: {}", listing.error().message());

  bool parse_failed = false;
  std::string parse_error;
  // The result has two layers: no value means the text did not parse, while a value may still hold
  // the engine's error.
  std::optional<Listing> fallback = list_parsed(store, ways.wildcard, limit, parse_failed, parse_error);
  if (fallback) {
    if (*fallback) return newest_file_views(store, std::move(**fallback), limit);
    LOG_ERROR(kRecentLogTarget, "get_recent_files_fallback: 执行搜索失败，错误: {}", fallback->error().message());
    return {};
  }
  LOG_ERROR(kRecentLogTarget, "get_recent_files_fallback: 解析通配符查询失败，错误: {}", parse_error);

  // Reached only when the wildcard text did not parse; a wildcard search that ran and failed has
  // already returned an empty list.
  std::optional<Listing> simple = list_parsed(store, ways.simple, limit, parse_failed, parse_error);
  if (simple) {
    if (*simple) return newest_file_views(store, std::move(**simple), limit);
    LOG_ERROR(kRecentLogTarget, "get_recent_files_simple: 执行搜索失败，错误: {}", simple->error().message());
    return {};
  }
  LOG_ERROR(kRecentLogTarget, "get_recent_files_simple: 解析简单查询失败，错误: {}", parse_error);
  return {};
}

}  // namespace trovia::idx_store::recent
