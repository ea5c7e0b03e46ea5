// CrawlIndex over the process's index store.

#include <memory>

#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/indexing/indexed_paths.h"
#include "src/idx_store/init/index_store_global.h"
#include "src/idx_store/init/open_index.h"
#include "src/walk_exec/crawl_index.h"
#include "src/walk_exec/queue_setup.h"

namespace trovia::walk_exec {

namespace {

// Holds no state of its own: each override fetches the store from INDEX_STORE and forwards to
// idx_store.
class StoreIndex final : public CrawlIndex {
 public:
  // Called only for the effect of get(), so the returned store is discarded.
  void ensure_open() override { (void)idx_store::INDEX_STORE.get(); }
  void quick_add_document(const std::vector<idx_store::FileEntry>& entries, bool replace) override {
    idx_store::IndexStore& store = idx_store::INDEX_STORE.get();
    // The deletes for the whole batch come before its adds, so no delete can hit a document this
    // batch has just added. Without `replace`, documents already stored under these paths are not
    // removed here.
    if (replace)
      for (const auto& e : entries) idx_store::delete_document_by_path(store.writer, store.path_field, e.path);
    idx_store::quick_add_document(store, entries);
  }
  void update_document_content(const std::vector<content_queue::ContentQueueItem>& items) override {
    idx_store::update_document_content(idx_store::INDEX_STORE.get(), items);
  }
  void add_document_with_content(const std::string& name, const std::string& path, bool is_dir,
                                 const std::string& ext) override {
    idx_store::IndexStore& store = idx_store::INDEX_STORE.get();
    // The store skips its own delete while a crawl rebuilds the index; the
    // watcher's path may have a document already all the same.
    if (idx_store::REINDEXING.load()) idx_store::delete_document_by_path(store.writer, store.path_field, path);
    idx_store::add_document_with_content(store, name, path, is_dir, ext);
  }
  // Hands the delete to the store's writer without committing; commit_index() is a separate call
  // that the caller makes.
  void delete_document_by_path(const std::string& path) override {
    idx_store::IndexStore& store = idx_store::INDEX_STORE.get();
    idx_store::delete_document_by_path(store.writer, store.path_field, path);
  }
  void commit_index() override { idx_store::commit_index(idx_store::INDEX_STORE.get()); }
  std::uint64_t index_document_count() override { return idx_store::index_document_count(idx_store::INDEX_STORE.get()); }
  std::uint64_t rollback_generation() override { return idx_store::INDEX_STORE.get().rollback_generation(); }
  void empty_and_reopen(const std::function<void()>& empty_folder) override {
    idx_store::empty_and_reopen_index(idx_store::INDEX_STORE.get(), empty_folder);
  }
  void reload_reader() override { idx_store::reload_reader(idx_store::INDEX_STORE.get()); }

  std::vector<IndexedEntry> indexed_entries_below(std::string_view folder) override {
    return idx_store::indexed_entries_below(idx_store::INDEX_STORE.get(), folder);
  }
};

}  // namespace

// Built on the virtual indexed_entries_below(), so it works for whichever index implements that.
// The loop keeps the returned vector alive while it runs, which allows each path to be moved out
// instead of copied. No entries give an empty list.
std::vector<std::string> CrawlIndex::indexed_paths_below(std::string_view folder) {
  std::vector<std::string> out;
  for (IndexedEntry& e : indexed_entries_below(folder)) out.push_back(std::move(e.path));
  return out;
}

// The local static is initialised once even when several threads make the first call. The object
// is never deleted, so callers may keep the reference until the process ends.
CrawlIndex& store_index() {
  static StoreIndex* index = new StoreIndex();
  return *index;
}

}  // namespace trovia::walk_exec
