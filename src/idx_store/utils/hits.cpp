#include "src/idx_store/utils/hits.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "src/idx_store/indexing/file_documents.h"
#include "src/platform/file_metadata.h"
#include "tessera/json/utf8.h"

namespace trovia::idx_store::utils {

std::string normalized_slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::vector<FileView> to_file_views(IndexStore& store, std::vector<std::string> paths) {
  GoneCheck gone;
  return to_file_views(store, std::move(paths), gone);
}

std::vector<FileView> to_file_views(IndexStore& store, std::vector<std::string> paths, GoneCheck& gone) {
  std::unordered_set<std::string> seen;
  std::vector<FileView> views;
  std::vector<std::pair<std::string, platform::MetadataError>> failed;
  views.reserve(paths.size());
  for (std::string& path : paths) {
    std::string normalized = normalized_slashes(path);
    if (!seen.insert(normalized).second) continue;
    auto metadata = platform::file_metadata(normalized);
    if (!metadata) {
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
  for (const auto& [path, error] : failed)
    if (gone.known_gone(normalized_slashes(path), error)) delete_document_by_path(store.writer, store.path_field, path);
}

std::vector<FileView> collect_search_hits(std::vector<ScoredView> hits) {
  std::vector<FileView> views;
  views.reserve(hits.size());
  for (ScoredView& hit : hits) views.push_back(std::move(hit.view));
  return views;
}

std::vector<std::string> collect_recent_hits(std::vector<std::string> paths, std::uint64_t n) {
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

void sort_newest_first(std::vector<std::string>& paths) {
  std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> timed;
  timed.reserve(paths.size());
  for (std::string& path : paths) {
    auto time = modified_or_epoch(path);
    timed.emplace_back(time, std::move(path));
  }
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < timed.size(); ++i) paths[i] = std::move(timed[i].second);
}

std::optional<std::string> stored_path(const tessera::schema::Document& doc, tessera::schema::Field field) {
  const tessera::schema::Value* value = doc.get_first(field);
  if (value == nullptr) return std::nullopt;
  const std::vector<std::uint8_t>* bytes = value->as_bytes();
  if (bytes == nullptr) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!tessera::json::is_valid_utf8(text)) return std::nullopt;
  return text;
}

const std::string* stored_text(const tessera::schema::Document& doc, tessera::schema::Field field) {
  const tessera::schema::Value* value = doc.get_first(field);
  return value == nullptr ? nullptr : value->as_str();
}

std::size_t collector_limit(const tessera::reader::Searcher& searcher, std::uint64_t wanted) {
  const std::uint64_t limit = std::max<std::uint64_t>(1, std::min(wanted, searcher.num_docs()));
  return static_cast<std::size_t>(limit);
}

}  // namespace trovia::idx_store::utils
