#include "src/idx_store/query/search_content.h"

#include <unordered_set>
#include <utility>

#include "src/idx_store/init/open_index.h"
#include "src/idx_store/query/keyword_query.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/idx_store/utils/content_snippet.h"
#include "src/idx_store/utils/hits.h"
#include "src/idx_store/utils/text.h"
#include "src/platform/file_metadata.h"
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
  auto hits = lease->search(**parsed, tessera::collector::TopScoreCollector::with_limit(
                                          utils::collector_limit(*lease, utils::saturating_mul(limit, 3))));
  if (!hits) {
    LOG_ERROR(kQueryLogTarget, "search_content: 执行内容搜索失败，关键词: '{}', 错误: {}", keyword,
              hits.error().message());
    return {};
  }
  std::vector<utils::ScoredView> records;
  std::unordered_set<std::string> seen;
  records.reserve(hits->size());
  for (const auto& hit : *hits) {
    if (records.size() >= limit) break;
    auto doc = lease->doc(hit.address);
    if (!doc) continue;
    std::optional<std::string> path = utils::stored_path(*doc, store.path_field);
    if (!path) continue;
    std::string abs_path = utils::normalized_slashes(*path);
    if (seen.contains(abs_path)) continue;
    auto metadata = platform::file_metadata(*path);
    if (!metadata) continue;
    seen.insert(abs_path);
    utils::FileView view = utils::file_view_from_metadata(std::move(abs_path), *metadata);
    const std::string* raw = utils::stored_text(*doc, store.raw_content_field);
    if (raw != nullptr && !raw->empty()) view.content_snippet = utils::make_content_snippet(*raw, keyword);
    records.push_back({hit.score, std::move(view)});
  }
  return utils::collect_search_hits(std::move(records));
}

}  // namespace trovia::idx_store::query
