/*
 * Finds stored paths by a fuzzy prefix search on file names and turns paths into records that
 * carry a name only. suggest_path does the search and ends in suggestion_views, which search_paths
 * also calls directly for paths its parsed query found.
 */
#include "src/idx_store/suggest/suggest_path.h"

#include <optional>

#include "src/idx_store/init/index_damage.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/utils/hits.h"
#include "src/utils/paths.h"
#include "tessera/log/log.h"
#include "tessera/query/fuzzy_term_query.h"
#include "tessera/schema/term.h"

namespace trovia::idx_store::suggest {

using tessera::collector::TopScoreCollector;

// Keeps the order and number of the paths, so hits given best first stay best first.
std::vector<utils::FileView> suggestion_views(const std::vector<std::string>& paths) {
  std::vector<utils::FileView> views;
  views.reserve(paths.size());
  for (const std::string& path : paths) {
    utils::FileView view;
    view.name = trovia::utils::path_file_name(path);
    views.push_back(std::move(view));
  }
  return views;
}

std::vector<utils::FileView> suggest_path(IndexStore& store, const std::string& keyword, std::uint64_t limit) {
  std::vector<std::string> paths;
  {
    auto lease = acquire_searcher(store);
    // The whole keyword becomes one term: "annual report" is compared as a single string, blank
    // included, and not word by word.
    tessera::query::FuzzyTermQuery query(tessera::schema::term_from_field_text(store.name_field, keyword), 1,
                                         /*transposition_cost_one=*/false, /*prefix=*/true);
    auto hits = lease->search(query, TopScoreCollector::with_limit(utils::collector_limit(*lease, limit)));
    if (!hits) {
      LOG_ERROR(kSuggestLogTarget, "suggest_path: 执行模糊搜索失败，关键词: '{}', 错误: {}", keyword,
                hits.error().message());
      note_index_read_failure("路径建议", hits.error());
      return {};
    }
    // Has to run before the lease ends, since the hits are looked up through this searcher.
    paths = utils::stored_hit_paths(store, *lease, *hits);
  }
  if (paths.size() > limit) paths.resize(static_cast<std::size_t>(limit));
  return suggestion_views(paths);
}

}  // namespace trovia::idx_store::suggest
