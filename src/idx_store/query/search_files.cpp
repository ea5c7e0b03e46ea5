/*
 * Answers a search on one of two roads, chosen by whether the trimmed keyword is empty:
 * keyword_road ranks the hits of a parsed keyword, blank_road gathers candidates by filter alone
 * and orders them by time. Both add the same kind and extension clauses. Each holds its searcher
 * only inside an inner block, because the steps that follow may delete documents or lease a
 * searcher of their own. The public entry reloads the reader and then joins the one that does not,
 * so a road relies on its caller for a fresh reader.
 */
#include "src/idx_store/query/search_files.h"

#include <utility>
#include <vector>

#include "src/idx_store/init/index_damage.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/query/keyword_query.h"
#include "src/idx_store/query/paged_filters.h"
#include "src/idx_store/recent/recent_files.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/idx_store/utils/hits.h"
#include "src/idx_store/utils/text.h"
#include "src/platform/file_metadata.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/log/log.h"
#include "tessera/query/all_query.h"
#include "tessera/query/boolean_query.h"
#include "tessera/query/term_query.h"
#include "tessera/schema/term.h"

namespace trovia::idx_store::query {

namespace {

using tessera::collector::TopScoreCollector;
using tessera::query::BooleanClause;
using tessera::query::BoxedQuery;
using tessera::query::Occur;
using utils::FileView;
using utils::SearchResult;

// The field is matched on one byte that is the character '1' or '0', not the number 1 or 0, so the
// indexing side has to write the same characters.
BoxedQuery kind_clause(const IndexStore& store, bool is_dir) {
  const std::uint8_t byte = is_dir ? '1' : '0';
  return std::make_unique<tessera::query::TermQuery>(
      tessera::schema::term_from_field_bytes(store.is_dir_field, std::span(&byte, 1)),
      tessera::schema::IndexRecordOption::Basic);
}

// Expects a keyword that is not blank, which the caller has checked. Both parsers run before a
// searcher is leased, so a text that does not parse costs no lease.
SearchResult keyword_road(IndexStore& store, const std::string& kw, std::uint64_t limit,
                          std::optional<bool> is_dir_opt, const std::optional<std::string>& ext_opt) {
  const tokenization::Segmenter& segmenter = *store.segmenter;
  auto tokenized = [&] { return tokenization::tokenize_keyword(segmenter, kw); };
  auto parsed = parse_keyword(store.query_parser, tokenization::normalize_query_text(segmenter, kw));
  if (!parsed) {
    LOG_ERROR(kQueryLogTarget, "解析搜索查询失败，关键词: '{}', 错误: {}", kw, parsed.error().message());
    return {{}, tokenized()};
  }
  std::vector<BooleanClause> clauses;
  clauses.emplace_back(Occur::Must, std::move(*parsed));
  // Tests whether a kind was given, not its value: an optional holding false still adds a clause
  // and keeps files only.
  if (is_dir_opt) clauses.emplace_back(Occur::Must, kind_clause(store, *is_dir_opt));
  if (ext_opt) {
    // Lowercased first, so "PDF" and "pdf" ask for the same extension.
    auto ext = store.ext_query_parser.parse(utils::unicode_lowercase(*ext_opt));
    if (!ext) {
      LOG_ERROR(kQueryLogTarget, "解析扩展名查询失败，扩展名: '{}', 错误: {}", *ext_opt, ext.error().message());
      // Leaves tokenized empty, unlike the other failures here; search_paginated fills it in for
      // itself when it gets an empty one.
      return {};
    }
    clauses.emplace_back(Occur::Must, std::move(*ext));
  }
  const tessera::query::BooleanQuery query(std::move(clauses));

  // Declared outside the block because both lists are used after the lease has ended.
  std::vector<utils::ScoredView> records;
  std::vector<std::pair<std::string, platform::MetadataError>> failed;
  {
    auto lease = acquire_searcher(store);
    // With limit 20 the collector is asked for up to 60 hits. The saturating product keeps a huge
    // limit from wrapping round to a small one.
    auto hits = lease->search(
        query, TopScoreCollector::with_limit(utils::collector_limit(*lease, utils::saturating_mul(limit, 3))));
    if (!hits) {
      LOG_ERROR(kQueryLogTarget, "执行搜索失败，关键词: '{}', 错误: {}", kw, hits.error().message());
      note_index_read_failure("搜索", hits.error());
      return {{}, tokenized()};
    }
    // Runs under the lease, since the hits belong to this searcher's view of the index; it also
    // fills `failed` with the paths whose metadata could not be read.
    records = utils::scored_hit_views(store, *lease, *hits, limit, kw, &failed);
  }
  // The records are already built at this point, so the deletion does not change this reply.
  utils::GoneCheck gone;
  utils::delete_gone_documents(store, failed, gone);
  return {utils::collect_search_hits(std::move(records)), tokenized()};
}

// Scores play no part in the final order: the hits only supply candidates, which newest_file_views
// sorts by time before it cuts them to the limit.
SearchResult blank_road(IndexStore& store, std::uint64_t limit, std::optional<bool> is_dir_opt,
                        const std::optional<std::string>& ext_opt) {
  constexpr std::string_view target = recent::kRecentLogTarget;
  std::vector<BooleanClause> clauses;
  if (is_dir_opt) clauses.emplace_back(Occur::Must, kind_clause(store, *is_dir_opt));
  if (ext_opt) {
    auto ext = store.ext_query_parser.parse(utils::unicode_lowercase(*ext_opt));
    if (!ext) {
      LOG_ERROR(target, "search_recent_files_with_filter: 解析扩展名查询失败，扩展名: '{}', 错误: {}", *ext_opt,
                ext.error().message());
      return {};
    }
    clauses.emplace_back(Occur::Must, std::move(*ext));
  }
  // Has to be read before the clauses are moved into the query below; afterwards the vector no
  // longer tells whether a filter was given.
  const bool filtered = !clauses.empty();
  std::vector<utils::TimedPath> paths;
  bool unfiltered_failed = false;
  {
    auto lease = acquire_searcher(store);
    const auto collector =
        TopScoreCollector::with_limit(utils::collector_limit(*lease, utils::saturating_mul(limit, 2)));
    auto hits = filtered ? lease->search(tessera::query::BooleanQuery(std::move(clauses)), collector)
                         : lease->search(tessera::query::AllQuery(), collector);
    // A filtered search that fails ends here with an empty result; only the unfiltered one is
    // tried again another way.
    if (!hits && filtered) {
      LOG_ERROR(target, "search_recent_files_with_filter: 执行搜索失败（带过滤器），错误: {}", hits.error().message());
      return {};
    }
    if (!hits) {
      LOG_ERROR(target, "search_recent_files_with_filter: 执行搜索失败（无过滤器），错误: {}", hits.error().message());
      note_index_read_failure("搜索", hits.error());
      // Only noted here, because the second attempt leases its own searcher and so waits until
      // this block has given its lease back.
      unfiltered_failed = true;
    } else {
      paths = utils::existing_hit_paths(store, *lease, *hits);
    }
  }
  // Reload is off because the caller has just refreshed the reader.
  if (unfiltered_failed)
    return {filter_hits_by_kind(recent::search_recent_files(store, limit, {.reload = false}), is_dir_opt, ext_opt,
                                limit),
            {}};
  return {recent::newest_file_views(store, std::move(paths), limit), {}};
}

}  // namespace

SearchResult search_files(IndexStore& store, std::string kw, std::uint64_t limit, std::optional<bool> is_dir_opt,
                          std::optional<std::string> ext_opt) {
  reload_reader(store);
  return search_files_without_reload(store, std::move(kw), limit, is_dir_opt, std::move(ext_opt));
}

SearchResult search_files_without_reload(IndexStore& store, std::string kw, std::uint64_t limit,
                                         std::optional<bool> is_dir_opt, std::optional<std::string> ext_opt) {
  // Trimming only picks the road. A keyword such as " a " goes on with its blanks, so the snippet
  // and the tokenized text work from what was typed.
  if (utils::trim_white_space(kw).empty()) return blank_road(store, limit, is_dir_opt, ext_opt);
  return keyword_road(store, kw, limit, is_dir_opt, ext_opt);
}

}  // namespace trovia::idx_store::query
