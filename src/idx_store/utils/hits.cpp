/*
 * Turns index hits or plain paths into result records, joining what the index stores with metadata
 * read from the file system. The functions that work on a searcher take a const store and delete
 * nothing; failures gathered by scored_hit_views can go to delete_gone_documents afterwards.
 * Slash-normalised text is the key for spotting duplicates, while deletion uses the spelling the
 * path came with. Sorting and cutting work on lists that are already built.
 */
#include "src/idx_store/utils/hits.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/index_damage.h"
#include "src/idx_store/utils/content_snippet.h"
#include "src/platform/file_metadata.h"
#include "src/platform/index_separators.h"
#include "tessera/json/utf8.h"

namespace trovia::idx_store::utils {

std::vector<FileView> to_file_views(IndexStore& store, std::vector<std::string> paths) {
  // This checker lives for one call, so the batch reads the drive list at most once. Pass a
  // checker to the other overload to share that list between batches.
  GoneCheck gone;
  return to_file_views(store, std::move(paths), gone);
}

std::vector<FileView> to_file_views(IndexStore& store, std::vector<std::string> paths, GoneCheck& gone) {
  std::unordered_set<std::string> seen;
  std::vector<FileView> views;
  std::vector<std::pair<std::string, platform::MetadataError>> failed;
  views.reserve(paths.size());
  for (std::string& path : paths) {
    std::string normalized = platform::to_slash_separators(path);
    // The key goes in before the metadata is read, so a later spelling of a path that failed is
    // skipped too, not looked up again.
    if (!seen.insert(normalized).second) continue;
    auto metadata = platform::file_metadata(normalized);
    if (!metadata) {
      // The path is moved as it came, not in its normalised form, because the deletion looks
      // documents up by it.
      failed.emplace_back(std::move(path), metadata.error());
      continue;
    }
    views.push_back(file_view_from_metadata(std::move(normalized), *metadata));
  }
  delete_gone_documents(store, failed, gone);
  return views;
}

void delete_gone_documents(IndexStore& store, const std::vector<std::pair<std::string, platform::MetadataError>>& failed,
                           GoneCheck& gone) {
  // Only the check on the drive gets the slash form, since roots are compared as plain text; the
  // deletion gets the path untouched.
  for (const auto& [path, error] : failed)
    if (gone.known_gone(platform::to_slash_separators(path), error)) delete_document_by_path(store.writer, store.path_field, path);
}

std::vector<FileView> collect_search_hits(std::vector<ScoredView> hits) {
  // The engine orders equal scores by document address, which a commit changes: an
  // updated document moves behind the others. Ordered by path instead, the pages of one
  // query stay disjoint while the index changes under them. Only runs of equal scores
  // are reordered, so no hit passes one of another score.
  for (auto run = hits.begin(); run != hits.end();) {
    // std::next is valid here because the loop runs only while run is before the end. With scores
    // 3, 2, 2, 1 the runs are one, two and one hits long, and only the middle one can change
    // order.
    auto end = std::find_if(std::next(run), hits.end(), [&](const ScoredView& h) { return h.score != run->score; });
    std::sort(run, end, [](const ScoredView& a, const ScoredView& b) { return a.view.abs_path < b.view.abs_path; });
    run = end;
  }
  std::vector<FileView> views;
  views.reserve(hits.size());
  for (ScoredView& hit : hits) views.push_back(std::move(hit.view));
  return views;
}

std::vector<std::string> collect_recent_hits(std::vector<std::string> paths, std::uint64_t n) {
  // The sizes are compared before the cast, so the cast only happens when n is below paths.size()
  // and cannot lose bits.
  if (paths.size() > n) paths.resize(static_cast<std::size_t>(n));
  return paths;
}

namespace {

std::chrono::system_clock::time_point modified_or_epoch(const std::string& path) {
  auto metadata = platform::file_metadata(path);
  return metadata ? metadata->modified : std::chrono::system_clock::time_point{};
}

}  // namespace

bool path_newer_than(const std::string& a, const std::string& b) { return modified_or_epoch(a) > modified_or_epoch(b); }

void sort_newest_first(std::vector<TimedPath>& paths) {
  // The strict ">" makes equal times compare as equivalent, which the sort requires and which lets
  // it keep their order.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const TimedPath& a, const TimedPath& b) { return a.modified > b.modified; });
}

void sort_newest_first(std::vector<std::string>& paths) {
  std::vector<TimedPath> timed;
  timed.reserve(paths.size());
  for (std::string& path : paths) {
    // Read before the push below, which moves the path away and would leave nothing to look up.
    auto time = modified_or_epoch(path);
    timed.push_back({std::move(path), time});
  }
  sort_newest_first(timed);
  // Each path gave exactly one entry, so the indexes match and every moved-from string is filled
  // again.
  for (std::size_t i = 0; i < timed.size(); ++i) paths[i] = std::move(timed[i].path);
}

std::optional<std::string> stored_path(const tessera::schema::Document& doc, tessera::schema::Field field) {
  const tessera::schema::Value* value = doc.get_first(field);
  if (value == nullptr) return std::nullopt;
  const std::vector<std::uint8_t>* bytes = value->as_bytes();
  if (bytes == nullptr) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // The bytes are checked as a whole: one ill-formed sequence rejects the path, and callers then
  // skip the hit.
  if (!tessera::json::is_valid_utf8(text)) return std::nullopt;
  return text;
}

const std::string* stored_text(const tessera::schema::Document& doc, tessera::schema::Field field) {
  const tessera::schema::Value* value = doc.get_first(field);
  return value == nullptr ? nullptr : value->as_str();
}

namespace {

// Calls `keep(path)` for the stored path of each hit in hit order, and `take(path)`
// for those it kept whose normalised path comes for the first time.
template <typename Keep, typename Take>
void for_each_hit_path(const IndexStore& store, const tessera::reader::Searcher& searcher,
                       const tessera::collector::TopScoreCollector::Fruit& hits, Keep keep, Take take) {
  std::unordered_set<std::string> seen;
  for (const auto& hit : hits) {
    auto doc = searcher.doc(hit.address);
    if (!doc) {
      note_document_read_failure(hit.address, doc.error());
      continue;
    }
    std::optional<std::string> path = stored_path(*doc, store.path_field);
    // The filter runs before the path is marked as seen, so a spelling that keep refuses does not
    // block a later hit with the same normalised path. For a kept path that is new, take follows
    // keep directly, with no other hit between them; existing_hit_paths relies on this.
    if (!path || !keep(*path)) continue;
    if (!seen.insert(platform::to_slash_separators(*path)).second) continue;
    take(std::move(*path));
  }
}

}  // namespace

std::vector<std::string> stored_hit_paths(const IndexStore& store, const tessera::reader::Searcher& searcher,
                                          const tessera::collector::TopScoreCollector::Fruit& hits) {
  std::vector<std::string> paths;
  paths.reserve(hits.size());
  for_each_hit_path(
      store, searcher, hits, [](const std::string&) { return true; },
      [&](std::string path) { paths.push_back(std::move(path)); });
  return paths;
}

std::vector<TimedPath> existing_hit_paths(const IndexStore& store, const tessera::reader::Searcher& searcher,
                                          const tessera::collector::TopScoreCollector::Fruit& hits) {
  std::vector<TimedPath> paths;
  paths.reserve(hits.size());
  // Carries the time from the filter to the callback that stores it, so the metadata is read once
  // per hit. It holds the value of the path just kept, as take runs before the next keep.
  std::chrono::system_clock::time_point modified;
  for_each_hit_path(
      store, searcher, hits,
      [&](const std::string& path) {
        auto metadata = platform::file_metadata(path);
        if (metadata) modified = metadata->modified;
        return metadata.has_value();
      },
      [&](std::string path) { paths.push_back({std::move(path), modified}); });
  return paths;
}

std::vector<ScoredView> scored_hit_views(
    const IndexStore& store, const tessera::reader::Searcher& searcher,
    const tessera::collector::TopScoreCollector::Fruit& hits, std::uint64_t limit, std::string_view keyword,
    std::vector<std::pair<std::string, platform::MetadataError>>* failed) {
  std::vector<ScoredView> records;
  std::unordered_set<std::string> seen;
  // The smaller of the two bounds the reservation, so a huge limit reserves no more than there are
  // hits.
  records.reserve(std::min<std::uint64_t>(hits.size(), limit));
  for (const auto& hit : hits) {
    // Tested before the document is read: a limit of 0 reads nothing, and hits left out below do
    // not count towards the limit.
    if (records.size() >= limit) break;
    auto doc = searcher.doc(hit.address);
    if (!doc) {
      note_document_read_failure(hit.address, doc.error());
      continue;
    }
    std::optional<std::string> path = stored_path(*doc, store.path_field);
    if (!path) continue;
    std::string abs_path = platform::to_slash_separators(*path);
    // Only looked up here and inserted after the metadata was read. If "a\b" fails, a later "a/b"
    // still gets its chance, so one file may appear in the failures under several spellings.
    if (seen.contains(abs_path)) continue;
    auto metadata = platform::file_metadata(*path);
    if (!metadata) {
      if (failed != nullptr) failed->emplace_back(std::move(*path), metadata.error());
      continue;
    }
    // Inserted as a copy, because the next line moves abs_path into the record.
    seen.insert(abs_path);
    FileView view = file_view_from_metadata(std::move(abs_path), *metadata);
    const std::string* raw = stored_text(*doc, store.raw_content_field);
    if (raw != nullptr && !raw->empty()) view.content_snippet = make_content_snippet(*raw, keyword);
    records.push_back({hit.score, std::move(view)});
  }
  return records;
}

std::size_t collector_limit(const tessera::reader::Searcher& searcher, std::uint64_t wanted) {
  // With 10 live documents, wanted 50 gives 10 and wanted 3 gives 3; an empty index gives 1.
  const std::uint64_t limit = std::max<std::uint64_t>(1, std::min(wanted, searcher.num_docs()));
  return static_cast<std::size_t>(limit);
}

}  // namespace trovia::idx_store::utils
