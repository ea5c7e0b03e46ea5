// The only operations that write file documents into the index. None commits but
// commit_index; the others become visible after the next commit (commit_index or
// the background commit). Each recovers a poisoned writer lock with a Warn line
// of its own and uses the writer anyway. Log target "trovia::idx_store::indexing".
//
//   caller                     name            is_dir        ext          content / raw_content   delete first
//   quick_add_document         name            entry flag    "" for dirs  "" / ""                 never
//   update_document_content    file_name       "0"           extension    read (index_file_content on,
//                                                                          max_read_content_file_size);
//                                                                          nothing read: item skipped  yes
//   add_document_with_content  name argument   flag          "" for dirs  read (index_file_content,
//                                                                          max_read_content_file_size);
//                                                                          added even when empty  unless REINDEXING
//
// name goes through normalize_index_text, path through normalize_index_path.
// Files are read before the writer's lock is taken, so a slow file never holds
// back the other writers or the background commit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/content_queue/content_queue.h"
#include "src/idx_store/mod/index_store.h"

namespace trovia::idx_store {

inline constexpr std::string_view kIndexingLogTarget = "trovia::idx_store::indexing";

// One name-only document to add, as the crawl found it.
struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::string ext;
};

// Adds a name-only document per entry, under one hold of the writer's lock.
// Never deletes: a path added twice has two documents.
void quick_add_document(IndexStore& store, std::vector<FileEntry> entries);

// Replaces each item's document by one with the file's text; an item whose file
// yields no text (or with index_file_content off) keeps its document unchanged.
void update_document_content(IndexStore& store, std::vector<content_queue::ContentQueueItem> items);

// Adds one document with the file's text (a folder: no text), after deleting the
// path's documents unless REINDEXING is set.
void add_document_with_content(IndexStore& store, std::string name, std::string path, bool is_dir, std::string ext);

// Queues the delete of every document of `path` (normalised), committed or queued
// before it.
void delete_document_by_path(const WriterHandle& writer, tessera::schema::Field path_field, std::string path);

// Whether a failed commit's text says that index files are missing: the kind
// "FileDoesNotExist" or a delete-set file (".del") named in it.
bool commit_error_names_missing_files(std::string_view error_text);

// Commits; on success reloads the reader inside the writer's lock. A failed
// commit is logged ("索引提交失败: {}") and rolled back, dropping every queued
// operation of every caller, and raises the rollback generation.
void commit_index(IndexStore& store);

}  // namespace trovia::idx_store
