// Opening the file index, reloading it, and reading it.
//
// open_or_create_index meets the index folder in one of five states:
//   absent                         created with its parents; a new index in it
//   present, empty but for its lock files
//                                  a new index in it (not tested)
//   an index that opens, yields a reader and whose files match their CRCs
//                                  used unchanged ("索引验证通过")
//   present, files but no meta.json   the index lost its metadata: as damaged
//   an index that fails to open, to yield a reader or the check of its files'
//   CRCs (index_damage.h)
//                                  logged at Error, the folder emptied (its lock
//                                  files stay) with a new empty index in it, and a
//                                  reindex request recorded in the state store so
//                                  that the indexing run crawls every drive again
// then makes the writer (4 threads, 256 000 000 bytes; on failure one Warn and
// 2 threads, 64 000 000 bytes), starts the background commit thread, makes the
// reader, the parsers and the segmenter. Log target "trovia::idx_store::init".
//
// The writer lock is never deleted: a living writer, here or in another process,
// may hold it, and deleting the file would admit a second writer on the folder.
// On a lock conflict the open waits 100 ms and tries once more.
//
// Leasing: acquire_searcher copies the reader handle under the reader's lock,
// releases the lock, then leases (waiting for a free searcher with no lock held).
// The lease gives its searcher back to the pool when it is destroyed; give it back
// before taking the writer's lock (see index_store.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "src/idx_store/init/background_commit.h"
#include "src/idx_store/mod/index_store.h"
#include "src/kv_store/kv_store_error.h"
#include "tessera/reader/searcher_pool.h"

namespace trovia::idx_store {

struct WriterBudget {
  std::size_t threads;
  std::size_t overall_bytes;
};
inline constexpr WriterBudget kWriterBudget{4, 256'000'000};
inline constexpr WriterBudget kFallbackWriterBudget{2, 64'000'000};
inline constexpr WriterBudget kReloadWriterBudget{2, 64'000'000};

// The state-store key that asks the next indexing run to clear the cache data and
// crawl every drive again, and the value the store writes.
inline constexpr std::string_view kReindexRequestKey = "reindex";
inline constexpr std::string_view kReindexRequestValue = "1";

// Writes kReindexRequestKey = kReindexRequestValue into the state store; a
// failure stops the program.
void record_reindex_request();

// The engine's lock files (".tessera-writer.lock", ".tessera-meta.lock"). They
// are never deleted: a lock belongs to the open file, and a new file of the same
// name would admit a second writer.
bool is_engine_lock_file(const std::filesystem::path& entry);

// Removes everything in the index folder but its lock files; a folder that is
// not there is no_such_file_or_directory.
std::error_code empty_index_folder(const std::string& path);

// The wait between the two attempts of open_index_with_lock_retry.
inline constexpr std::chrono::milliseconds kLockRetryDelay{100};

// What the store is built with besides its folder; the defaults are the
// program's. Tests replace them.
struct StoreOptions {
  // Paces the background commit; null: system_commit_pacer().
  std::shared_ptr<CommitPacer> pacer;
  // Records the reindex request after a damaged index was rebuilt; null: writes
  // kReindexRequestKey into the state store (a failure stops the program).
  std::function<void()> request_reindex;
  // Searchers in the reader's pool; 0: the engine's default (one per processor).
  std::size_t searcher_count = 0;
};

// The error of opening: its message is the display text callers log.
using StoreError = kv_store::KvStoreError;
using StoreResult = std::expected<std::unique_ptr<IndexStore>, StoreError>;

// See above. Errors: "创建索引目录失败: {path} -> {io error}", "创建新索引失败: …",
// "删除损坏索引失败: …", "重新创建索引目录失败: …", "重新创建索引失败: …", or the
// engine's text for a writer or reader failure (a lock conflict holds "LockBusy"
// and "index lock").
StoreResult open_or_create_index(const std::string& index_path, const StoreOptions& options = {});

// open_or_create_index; on a lock conflict Error "检测到索引锁冲突，尝试清理旧锁文件后重试...",
// a 100 ms wait and one more attempt ("重试成功，索引已初始化" or Error
// "创建索引失败（重试后仍失败）: {}"); any other failure Error "创建索引失败: {}".
// The error carries the logged message.
StoreResult try_open_index_with_lock_retry(const std::string& index_path, const StoreOptions& options = {});

// try_open_index_with_lock_retry; a failure stops the program with its message.
std::unique_ptr<IndexStore> open_index_with_lock_retry(const std::string& index_path,
                                                       const StoreOptions& options = {});

// After the reindex cleared the folder: commits the old writer, opens (or creates)
// the index, swaps in a new writer (2 threads, 64 000 000 bytes) and a new reader.
// Never fails to the caller; what fails leaves the old writer or reader in place.
void reload_index(IndexStore& store);

// The clearing of the index: commits and ends the old writer, runs `empty_folder`
// (which removes the folder's files but not its lock files) while no writer
// exists, then creates the empty index with a new writer and reader. Holds the
// writer's lock throughout, so every writer call waits for it. A folder that
// takes no new index stops the program (the store is never without a writer).
void empty_and_reopen_index(IndexStore& store, const std::function<void()>& empty_folder);

// Brings the shared reader to the last commit; a poisoned reader lock skips it.
void reload_reader(IndexStore& store);

// A searcher of the reader's current generation; may wait for a free one.
tessera::reader::SearcherLease acquire_searcher(IndexStore& store);

// The live documents of the last commit (the reader is reloaded first).
std::uint64_t index_document_count(IndexStore& store);

}  // namespace trovia::idx_store
