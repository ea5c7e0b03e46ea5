// CrawlIndex over the process's index store.

#include <memory>

#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/index_damage.h"
#include "src/idx_store/init/index_store_global.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/mod/index_path.h"
#include "src/walk_exec/crawl_index.h"
#include "src/walk_exec/queue_setup.h"
#include "tessera/log/log.h"
#include "tessera/query/range_query.h"
#include "tessera/query/term_query.h"
#include "tessera/schema/term.h"

namespace trovia::walk_exec {

namespace {

namespace ts = tessera::schema;

class StoreIndex final : public CrawlIndex {
 public:
  void ensure_open() override { (void)idx_store::INDEX_STORE.get(); }
  void quick_add_document(const std::vector<idx_store::FileEntry>& entries, bool replace) override {
    idx_store::IndexStore& store = idx_store::INDEX_STORE.get();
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

  // The path terms from `folder` up to `folder` + "0" ("/" + 1) hold the folder
  // and everything below it (and siblings such as "folder.txt", dropped after).
  // A document is a folder when the folder term of `is_dir` holds it.
  std::vector<IndexedEntry> indexed_entries_below(std::string_view folder) override {
    idx_store::IndexStore& store = idx_store::INDEX_STORE.get();
    std::string base = idx_store::normalize_index_path(folder);
    while (base.size() > 1 && base.ends_with('/')) base.pop_back();
    const std::string below = base == "/" ? "/" : base + "/";
    std::string end = base == "/" ? "0" : base + "0";
    auto bytes = [](const std::string& s) {
      return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    tessera::query::RangeQuery query(store.path_field, ts::TermType::Bytes,
                                     tessera::query::TermBound::included(ts::term_from_field_bytes(store.path_field, bytes(base))),
                                     tessera::query::TermBound::excluded(ts::term_from_field_bytes(store.path_field, bytes(end))));
    const std::uint8_t folder_flag = '1';
    tessera::query::TermQuery folders(ts::term_from_field_bytes(store.is_dir_field, std::span(&folder_flag, 1)),
                                      ts::IndexRecordOption::Basic);
    std::vector<IndexedEntry> out;
    auto lease = idx_store::acquire_searcher(store);
    const tessera::reader::Searcher& searcher = *lease;
    auto weight = query.weight(searcher, false);
    auto folder_weight = folders.weight(searcher, false);
    if (!weight || !folder_weight) {
      LOG_ERROR(kLogTarget, "列出 {} 下的索引路径失败: {}", folder,
                (weight ? folder_weight.error() : weight.error()).message());
      return out;
    }
    const auto& segments = searcher.segment_readers();
    for (std::uint32_t ord = 0; ord < segments.size(); ++ord) {
      const tessera::reader::SegmentReader& segment = *segments[ord];
      auto scorer = (*weight)->scorer(segment, 1.0f);
      if (!scorer) continue;
      auto folder_docs = (*folder_weight)->scorer(segment, 1.0f);
      for (auto doc = (*scorer)->doc(); doc != tessera::postings::TERMINATED; doc = (*scorer)->advance()) {
        if (segment.is_deleted(doc)) continue;
        auto stored = searcher.doc(tessera::reader::DocAddress{ord, doc});
        if (!stored) {
          idx_store::note_document_read_failure(tessera::reader::DocAddress{ord, doc}, stored.error());
          continue;
        }
        const ts::Value* value = stored->get_first(store.path_field);
        const std::vector<std::uint8_t>* path = value ? value->as_bytes() : nullptr;
        if (path == nullptr) continue;
        std::string text(path->begin(), path->end());
        if (text != base && !text.starts_with(below)) continue;
        // Both run in document order, so the folder set is only ever sought forwards.
        bool is_dir = false;
        if (folder_docs) {
          auto& docs = **folder_docs;
          if (docs.doc() != tessera::postings::TERMINATED && docs.doc() < doc) docs.seek(doc);
          is_dir = docs.doc() == doc;
        }
        out.push_back(IndexedEntry{std::move(text), is_dir});
      }
    }
    return out;
  }
};

}  // namespace

std::vector<std::string> CrawlIndex::indexed_paths_below(std::string_view folder) {
  std::vector<std::string> out;
  for (IndexedEntry& e : indexed_entries_below(folder)) out.push_back(std::move(e.path));
  return out;
}

CrawlIndex& store_index() {
  static StoreIndex* index = new StoreIndex();
  return *index;
}

}  // namespace trovia::walk_exec
