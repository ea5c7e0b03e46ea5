// An index for the crawl and watcher tests: keeps every document it is given
// (one entry per add, so duplicates show), which of them hold contents, and the
// calls it saw. Thread-safe, so that a watcher thread may feed it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "src/utils/paths.h"
#include "src/walk_exec/crawl_index.h"

namespace trovia::testing {

// Paths go through key() before they are stored or looked up, so two spellings that normalise
// alike count as one path. The overrides that touch the documents or the call records hold the one
// mutex for their whole body.
class RecordingIndex final : public walk_exec::CrawlIndex {
 public:
  struct Doc {
    bool is_dir = false;
    bool with_content = false;
  };

  void quick_add_document(const std::vector<idx_store::FileEntry>& entries, bool replace) override {
    std::lock_guard lock(mutex_);
    add_batches.push_back(entries.size());
    for (const auto& e : entries) {
      // Erasing by key drops every duplicate of the path at once, along with its content flag.
      // Adding one path twice without replace gives it a count of 2 in path_counts(); with replace
      // the count is 1.
      if (replace) docs_.erase(key(e.path));
      docs_.emplace(key(e.path), Doc{e.is_dir, false});
    }
    // The hook runs while mutex_ is held, and std::mutex is not recursive, so it may look at the
    // public vectors but must not call a method that locks, such as paths().
    if (on_add) on_add(*this);
  }
  void update_document_content(const std::vector<content_queue::ContentQueueItem>& items) override {
    std::lock_guard lock(mutex_);
    content_groups.push_back(items.size());
    for (const auto& item : items) {
      // Content takes the place of all name entries of the path, and the path is inserted even if
      // no name batch brought it.
      docs_.erase(key(item.file_path));
      docs_.emplace(key(item.file_path), Doc{false, true});
    }
  }
  void add_document_with_content(const std::string&, const std::string& path, bool is_dir,
                                 const std::string&) override {
    std::lock_guard lock(mutex_);
    docs_.erase(key(path));
    docs_.emplace(key(path), Doc{is_dir, !is_dir});
  }
  void delete_document_by_path(const std::string& path) override {
    std::lock_guard lock(mutex_);
    docs_.erase(key(path));
  }
  void commit_index() override {
    std::lock_guard lock(mutex_);
    // Stores a running total, not the size of this commit: content groups of 3 and 2 with a commit
    // after each give 3, then 5.
    commits_at.push_back(content_items());
    if (on_commit) on_commit(*this);
  }
  std::uint64_t index_document_count() override {
    std::lock_guard lock(mutex_);
    return docs_.size();
  }
  std::uint64_t rollback_generation() override { return generation.load(); }
  void empty_and_reopen(const std::function<void()>& empty_folder) override {
    std::lock_guard lock(mutex_);
    // Runs before the documents are cleared, so they stay if it throws. It too is called under the
    // lock.
    empty_folder();
    docs_.clear();
  }
  void reload_reader() override {}
  std::vector<IndexedEntry> indexed_entries_below(std::string_view folder) override {
    std::lock_guard lock(mutex_);
    std::string f = key(folder);
    while (f.size() > 1 && f.ends_with('/')) f.pop_back();
    std::vector<IndexedEntry> out;
    // The character after the prefix must be a slash, so /a/b takes in itself and /a/b/c but not
    // /a/bc. The root is let through separately because its slash is already part of the prefix.
    for (const auto& [path, doc] : docs_)
      if (path == f || (path.starts_with(f) && path.size() > f.size() && (f == "/" || path[f.size()] == '/')))
        out.push_back(IndexedEntry{path, doc.is_dir});
    return out;
  }

  // Every path with its number of documents.
  std::map<std::string, int> path_counts() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, int> out;
    for (const auto& [path, doc] : docs_) ++out[path];
    return out;
  }
  std::set<std::string> paths() const {
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    for (const auto& [path, doc] : docs_) out.insert(path);
    return out;
  }
  bool has_content(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = docs_.find(key(path));
    return it != docs_.end() && it->second.with_content;
  }

  std::vector<std::size_t> add_batches;
  std::vector<std::size_t> content_groups;
  std::vector<std::size_t> commits_at;  // content items received when each commit came
  std::atomic<std::uint64_t> generation{0};
  // Run at each commit and after each name batch, with the lock held.
  std::function<void(RecordingIndex&)> on_commit;
  std::function<void(RecordingIndex&)> on_add;

 private:
  static std::string key(std::string_view path) { return utils::normalize_drive_path(path); }
  // Takes no lock itself: the caller must already hold mutex_, as commit_index() does.
  std::size_t content_items() const {
    std::size_t n = 0;
    for (std::size_t g : content_groups) n += g;
    return n;
  }
  mutable std::mutex mutex_;
  std::multimap<std::string, Doc> docs_;
};

}  // namespace trovia::testing
