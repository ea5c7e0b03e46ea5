/*
 * Builds index documents from names, paths and file text, and queues their adds and deletes on the
 * shared writer. The functions that add prepare their documents first and only then take the
 * writer's lock to hand them over. `commit_index` makes the queued work durable and visible, or
 * rolls it back, under the same lock, so it cannot fall inside another function's hold.
 */
#include "src/idx_store/indexing/file_documents.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "src/idx_store/content_extraction/read_file_content.h"
#include "src/idx_store/init/background_commit.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/mod/index_path.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/user_setting/user_setting.h"
#include "tessera/log/log.h"

namespace trovia::idx_store {

namespace {

using content_extraction::FileContent;
using tessera::schema::Document;

// One value per field, in field order.
Document file_document(const IndexStore& store, std::string name, std::string_view path, bool is_dir,
                       std::string ext, FileContent content) {
  // Callers pass the path as it came; it is normalised here. `path_term` must yield the same bytes
  // for the same path, or a delete would match nothing.
  Document doc;
  doc.add_text(store.name_field, tokenization::normalize_index_text(*store.segmenter, std::move(name)));
  doc.add_bytes(store.path_field, field_bytes(normalize_index_path(path)));
  // `indexed_entries_below` finds folders by the term "1" in this field, so the two values must
  // change together with it.
  doc.add_bytes(store.is_dir_field, field_bytes(is_dir ? "1" : "0"));
  doc.add_text(store.ext_field, std::move(ext));
  doc.add_text(store.content_field, std::move(content.normalized));
  doc.add_text(store.raw_content_field, std::move(content.raw));
  return doc;
}

struct ContentSettings {
  std::uint64_t max_size;
  bool index_file_content;
};

// Copies both values in one read, so that they belong together; `setting` is gone again before the
// caller reads a file.
ContentSettings content_settings() {
  auto setting = user_setting::USER_SETTING.read();
  return {setting->max_read_content_file_size, setting->index_file_content};
}

}  // namespace

void quick_add_document(IndexStore& store, std::vector<FileEntry> entries) {
  // The documents are built before the lock is taken: normalising names is most
  // of the work, and other writers need not wait for it.
  std::vector<Document> docs;
  docs.reserve(entries.size());
  for (FileEntry& entry : entries) {
    std::string ext = entry.is_dir ? std::string() : std::move(entry.ext);
    // Name and extension are moved out, but the path is only viewed: `entries[i].path` is still
    // needed for the log line below.
    docs.push_back(file_document(store, std::move(entry.name), entry.path, entry.is_dir, std::move(ext), {}));
  }
  auto guard = store.writer->lock.lock_or_recover();
  store.writer->note_changes();
  if (guard.was_poisoned()) LOG_WARN(kIndexingLogTarget, "writer 锁中毒，尝试恢复...");
  // `docs` and `entries` run in step, so index i names the path of a failed add. One failure does
  // not stop the rest.
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (auto added = (*guard)->add_document(std::move(docs[i])); !added)
      LOG_WARN(kIndexingLogTarget, "快速添加文档失败: path={}, error={}", entries[i].path, added.error().message());
  }
}

void update_document_content(IndexStore& store, std::vector<content_queue::ContentQueueItem> items) {
  const ContentSettings settings = content_settings();
  if (!settings.index_file_content) return;

  struct Update {
    std::string path;
    Document doc;
  };
  std::vector<Update> updates;
  for (content_queue::ContentQueueItem& item : items) {
    // The `false` says that the item is not a folder. The `true` turns content reading on, which
    // is settled by now: with the setting off, the function has already returned.
    FileContent content = content_extraction::read_file_content(*store.segmenter, item.file_path, item.extension,
                                                                false, settings.max_size, true);
    // No text: the crawl's name-only document stays as it is.
    if (content.normalized.empty()) continue;
    Document doc = file_document(store, std::move(item.file_name), item.file_path, false, std::move(item.extension),
                                 std::move(content));
    // The path is moved last, because reading the file and building the document both still needed
    // it.
    updates.push_back({std::move(item.file_path), std::move(doc)});
  }
  if (updates.empty()) return;

  auto guard = store.writer->lock.lock_or_recover();
  store.writer->note_changes();
  if (guard.was_poisoned()) LOG_WARN(kIndexingLogTarget, "writer 锁中毒，尝试恢复...");
  // The delete must come before its add, since it covers everything queued earlier for the path
  // and would otherwise take the new document too. If a path comes twice, the second delete drops
  // the first add and the last text stays. One hold of the lock covers each pair, so no commit can
  // separate them.
  for (Update& update : updates) {
    (*guard)->delete_term(path_term(store.path_field, update.path));
    if (auto added = (*guard)->add_document(std::move(update.doc)); !added)
      LOG_WARN(kIndexingLogTarget, "更新文档内容失败: path={}, error={}", update.path, added.error().message());
  }
}

void add_document_with_content(IndexStore& store, std::string name, std::string path, bool is_dir, std::string ext) {
  // Takes the writer's lock for itself and lets it go on return, so no lock is held while the file
  // is read. The path is passed as a copy because it is used again below.
  if (!REINDEXING.load(std::memory_order_relaxed)) delete_document_by_path(store.writer, store.path_field, path);
  const ContentSettings settings = content_settings();
  // Cleared before the read, so that both the content reader and the ext field get an empty
  // extension for a folder.
  if (is_dir) ext.clear();
  FileContent content = content_extraction::read_file_content(*store.segmenter, path, ext, is_dir, settings.max_size,
                                                              settings.index_file_content);
  Document doc = file_document(store, std::move(name), path, is_dir, std::move(ext), std::move(content));

  auto guard = store.writer->lock.lock_or_recover();
  store.writer->note_changes();
  // Does the same add as the normal way below; only a failure is logged as an error instead of a
  // warning.
  if (guard.was_poisoned()) {
    LOG_WARN(kIndexingLogTarget, "writer 锁中毒，尝试恢复并添加文档...");
    if (auto added = (*guard)->add_document(std::move(doc)); !added)
      LOG_ERROR(kIndexingLogTarget, "从 poisoned lock 添加文档失败: path={}, error={}", path, added.error().message());
    return;
  }
  if (auto added = (*guard)->add_document(std::move(doc)); !added)
    LOG_WARN(kIndexingLogTarget, "添加文档失败: path={}, error={}", path, added.error().message());
}

void delete_document_by_path(const WriterHandle& writer, tessera::schema::Field path_field, std::string path) {
  tessera::schema::Term term = path_term(path_field, path);
  auto guard = writer->lock.lock_or_recover();
  writer->note_changes();
  if (guard.was_poisoned()) LOG_WARN(kIndexingLogTarget, "writer 锁中毒，尝试恢复并删除文档...");
  (*guard)->delete_term(std::move(term));
}

// Wider than `names_missing_file`: a text that names only "x.del" is true here and false there.
// The answer decides about one more log line; the rollback happens either way.
bool commit_error_names_missing_files(std::string_view error_text) {
  return names_missing_file(error_text) || error_text.find(".del") != std::string_view::npos;
}

void commit_index(IndexStore& store) {
  auto guard = store.writer->lock.lock_or_recover();
  if (guard.was_poisoned()) LOG_WARN(kIndexingLogTarget, "writer 锁中毒，尝试恢复并提交...");
  auto committed = (*guard)->commit();
  if (committed) {
    // Writer's lock first, reader's lock inside it: the one place holding both.
    reload_reader(store);
    return;
  }
  const std::string text = committed.error().message();
  LOG_ERROR(kIndexingLogTarget, "索引提交失败: {}", text);
  if (commit_error_names_missing_files(text))
    LOG_WARN(kIndexingLogTarget, "检测到索引文件缺失，尝试回滚操作...");
  // Runs under the same hold as the failed commit, so no other caller can queue work between the
  // two and lose it unawares.
  roll_back_failed_commit(*store.writer, **guard, kIndexingLogTarget, false);
}

}  // namespace trovia::idx_store
