/*
 * Suggests paths in two steps, the parsed query first and the fuzzy name search only when that
 * leaves no path. Parse and search errors are logged and fall through instead of returning, so
 * they reach the same second step. The lease ends with its block, before suggest_path takes its
 * own.
 */
#include "src/idx_store/query/search_paths.h"

#include <utility>

#include "src/idx_store/init/index_damage.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/query/keyword_query.h"
#include "src/idx_store/suggest/suggest_path.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/idx_store/utils/hits.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/log/log.h"

namespace trovia::idx_store::query {

std::vector<utils::FileView> search_paths(IndexStore& store, std::string keyword, std::uint64_t limit) {
  reload_reader(store);
  const std::string text = tokenization::normalize_query_text(*store.segmenter, keyword);
  std::vector<std::string> paths;
  {
    auto lease = acquire_searcher(store);
    auto parsed = parse_keyword(store.query_parser, text);
    if (!parsed) {
      LOG_ERROR(kQueryLogTarget, "search_paths: 解析查询失败，关键词: '{}', 错误: {}", text, parsed.error().message());
    } else {
      auto hits = lease->search(
          **parsed, tessera::collector::TopScoreCollector::with_limit(utils::collector_limit(*lease, limit)));
      if (!hits) {
        LOG_ERROR(kQueryLogTarget, "search_paths: 执行搜索失败，关键词: '{}', 错误: {}", text, hits.error().message());
        note_index_read_failure("路径搜索", hits.error());
      } else {
        paths = utils::stored_hit_paths(store, *lease, *hits);
      }
    }
  }
  // Holds the list to the caller's limit whatever size the collector was given. A limit of 0
  // empties it and so leads on to the fuzzy step.
  if (paths.size() > limit) paths.resize(static_cast<std::size_t>(limit));
  if (!paths.empty()) return suggest::suggestion_views(paths);
  // Gets the keyword as typed, not the normalised text used above.
  return suggest::suggest_path(store, keyword, limit);
}

}  // namespace trovia::idx_store::query
