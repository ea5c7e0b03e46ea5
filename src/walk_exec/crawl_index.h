// What the crawl, the content thread and the watcher ask of the file index, as
// one interface: the production form works on INDEX_STORE (store_index()), and
// tests may count what reaches it.
//
// Concurrency: store_index() may be used from any thread; the index store takes
// its own locks (writer before reader) for each call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/content_queue/content_queue.h"
#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/indexing/indexed_paths.h"

namespace trovia::walk_exec {

class CrawlIndex {
 public:
  virtual ~CrawlIndex() = default;
  // Opens the index now unless it is open: damage found on opening records a
  // reindex request, which the indexing run reads next.
  virtual void ensure_open() {}
  // Adds one name-only document per entry; with `replace` every document of
  // the entry's path is deleted first (a crawl that may have seen the path
  // before).
  virtual void quick_add_document(const std::vector<idx_store::FileEntry>& entries, bool replace) = 0;
  // Replaces each file's document by one holding its text.
  virtual void update_document_content(const std::vector<content_queue::ContentQueueItem>& items) = 0;
  // Replaces the document of `path` by one with its contents (the watcher);
  // deletes the path's documents first even while a reindex runs.
  virtual void add_document_with_content(const std::string& name, const std::string& path, bool is_dir,
                                         const std::string& ext) = 0;
  virtual void delete_document_by_path(const std::string& path) = 0;
  virtual void commit_index() = 0;
  virtual std::uint64_t index_document_count() = 0;
  // Raised by every commit that failed and was rolled back (queued adds lost).
  virtual std::uint64_t rollback_generation() = 0;
  // Ends the writer, runs `empty_folder` while no writer holds the folder, then
  // opens a fresh empty index with a new writer and reader.
  virtual void empty_and_reopen(const std::function<void()>& empty_folder) = 0;
  // Brings the reader up to the last commit.
  virtual void reload_reader() = 0;
  // The committed documents at or below `folder`: their paths and whether they
  // are folders, in no particular order.
  using IndexedEntry = idx_store::IndexedEntry;
  virtual std::vector<IndexedEntry> indexed_entries_below(std::string_view folder) = 0;
  // The paths of the committed documents at or below `folder`.
  std::vector<std::string> indexed_paths_below(std::string_view folder);
};

// The index store of the process.
CrawlIndex& store_index();

}  // namespace trovia::walk_exec
