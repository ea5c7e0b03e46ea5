// From index hits to result records: the steps the searches share.
//
// to_file_views(store, paths), for each path in order:
//   1. the normalised path: every "\" turned into "/";
//   2. a normalised path seen before is skipped (the first one wins), so a path
//      the index holds twice gives one record;
//   3. its metadata, links followed, gives the record (no snippet);
//   4. a path whose metadata cannot be read gives no record; its documents are
//      deleted only when the file is known to be gone (gone_check.h), with the
//      path as it came in. Access denied, an I/O error or a missing drive keep
//      them. Deletions reach searches after the next commit and reader reload.
// It takes the writer's lock to delete: call it with no searcher leased
// (index_store.h).
//
// Newest first: the paths' last-write times at full resolution, later first;
// a path without metadata counts as 1970-01-01. Equal times keep their order.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/idx_store/mod/index_store.h"
#include "src/idx_store/utils/file_view.h"
#include "src/idx_store/utils/gone_check.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/reader/searcher.h"
#include "tessera/schema/document.h"

namespace trovia::idx_store::utils {

std::vector<FileView> to_file_views(IndexStore& store, std::vector<std::string> paths);
std::vector<FileView> to_file_views(IndexStore& store, std::vector<std::string> paths, GoneCheck& gone);

// Deletes the documents of each path (as stored) that is known to be gone; the
// others are kept. Call with no searcher leased.
void delete_gone_documents(IndexStore& store, const std::vector<std::pair<std::string, platform::MetadataError>>& failed,
                           GoneCheck& gone);

// A record with the score of its hit, until the scores are dropped.
struct ScoredView {
  float score;
  FileView view;
};

// The records alone, in the same order, except that hits of equal score are ordered by
// path.
std::vector<FileView> collect_search_hits(std::vector<ScoredView> hits);

// The first `n` paths (all when there are fewer), order kept.
std::vector<std::string> collect_recent_hits(std::vector<std::string> paths, std::uint64_t n);

// True when a's last write is later than b's (newest-first order).
bool path_newer_than(const std::string& a, const std::string& b);

// A path with the last write time read with it.
struct TimedPath {
  std::string path;
  std::chrono::system_clock::time_point modified;
};

// Stable newest-first sort. Each path's time is read once, so a file written
// while the sort runs cannot make the order inconsistent.
void sort_newest_first(std::vector<std::string>& paths);
// The same on times already read.
void sort_newest_first(std::vector<TimedPath>& paths);

// The stored paths of the hits, in hit order, each normalised path once; hits
// whose document cannot be read or whose path is not UTF-8 bytes are left out.
// Nothing is deleted.
std::vector<std::string> stored_hit_paths(const IndexStore& store, const tessera::reader::Searcher& searcher,
                                          const tessera::collector::TopScoreCollector::Fruit& hits);
// The same, leaving out too the paths whose file has no readable metadata; each
// with the last write time of that metadata.
std::vector<TimedPath> existing_hit_paths(const IndexStore& store, const tessera::reader::Searcher& searcher,
                                          const tessera::collector::TopScoreCollector::Fruit& hits);

// The records of the hits, in hit order, at most `limit`, each normalised path
// once, with the snippet of `keyword` in the stored raw_content (none for empty
// text). A hit whose metadata cannot be read is left out; when `failed` is given
// its stored path and the failure are added there (for delete_gone_documents,
// once the searcher is given back).
std::vector<ScoredView> scored_hit_views(
    const IndexStore& store, const tessera::reader::Searcher& searcher,
    const tessera::collector::TopScoreCollector::Fruit& hits, std::uint64_t limit, std::string_view keyword,
    std::vector<std::pair<std::string, platform::MetadataError>>* failed);

// The first value of `field` when it is bytes holding valid UTF-8.
std::optional<std::string> stored_path(const tessera::schema::Document& doc, tessera::schema::Field field);

// The first value of `field` when it is a text value.
const std::string* stored_text(const tessera::schema::Document& doc, tessera::schema::Field field);

// The collector limit for `wanted` hits: at most the searcher's live documents
// (so a huge limit never sizes a heap by itself), at least 1 (the collector
// refuses 0).
std::size_t collector_limit(const tessera::reader::Searcher& searcher, std::uint64_t wanted);

}  // namespace trovia::idx_store::utils
