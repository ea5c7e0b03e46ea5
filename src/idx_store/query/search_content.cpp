/*
 * Takes one keyword from reader reload to finished records: a searcher is leased, the content
 * parser builds the query, and the hits become views while that lease is still held. Each failure
 * returns an empty list, so a caller can't tell an error from a keyword that matched nothing.
 */
#include "src/idx_store/query/search_content.h"

#include <utility>

#include "src/idx_store/init/index_damage.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/query/keyword_query.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/idx_store/utils/hits.h"
#include "src/idx_store/utils/text.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/log/log.h"

namespace trovia::idx_store::query {

std::vector<utils::FileView> search_content(IndexStore& store, std::string keyword, std::uint64_t limit) {
  reload_reader(store);
  auto lease = acquire_searcher(store);
  auto parsed = parse_keyword(store.content_query_parser, tokenization::normalize_query_text(*store.segmenter, keyword));
  if (!parsed) {
    LOG_ERROR(kQueryLogTarget, "search_content: 解析内容查询失败，关键词: '{}', 错误: {}", keyword,
              parsed.error().message());
    return {};
  }
  // Hits can still drop out when records are built, hence the spare candidates: limit 20 asks for
  // up to 60.
  auto hits = lease->search(**parsed, tessera::collector::TopScoreCollector::with_limit(
                                          utils::collector_limit(*lease, utils::saturating_mul(limit, 3))));
  if (!hits) {
    LOG_ERROR(kQueryLogTarget, "search_content: 执行内容搜索失败，关键词: '{}', 错误: {}", keyword,
              hits.error().message());
    note_index_read_failure("内容搜索", hits.error());
    return {};
  }
  // No list of unreadable files is collected, so there is nothing here to delete afterwards.
  auto records = utils::scored_hit_views(store, *lease, *hits, limit, keyword, /*failed=*/nullptr);
  return utils::collect_search_hits(std::move(records));
}

}  // namespace trovia::idx_store::query
