#include "src/idx_store/init/open_index.h"

#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "src/idx_store/init/index_damage.h"
#include "src/idx_store/init/memory_account.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/kv_store/kv_store.h"
#include "src/platform/allocator.h"
#include "src/platform/private_files.h"
#include "tessera/core/check.h"
#include "tessera/core/debug_fmt.h"
#include "tessera/index/index.h"
#include "tessera/index/reader_settings.h"
#include "tessera/log/log.h"

namespace trovia::idx_store {

namespace fs = std::filesystem;
using tessera::TesseraError;
using tessera::index::Index;

namespace {

StoreError store_error(std::string message) {
  return StoreError(kv_store::KvStoreErrorKind::Message, tessera::core::debug_quoted(message), message);
}

// The text of a file-system failure, as the engine writes I/O errors.
std::string fs_error_text(const std::error_code& ec) { return tessera::IoError::from_errno(ec.value()).message(); }

bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// Whether the folder holds anything but the engine's lock files.
bool holds_index_files(const std::string& path) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path, ec))
    if (!is_engine_lock_file(entry.path())) return true;
  return false;
}

// The process's one segmenter, loaded on first use; every store shares it.
std::expected<std::shared_ptr<const tokenization::Segmenter>, StoreError> process_segmenter() {
  static const auto segmenter = []() -> std::expected<std::shared_ptr<const tokenization::Segmenter>, StoreError> {
    // Other threads allocate meanwhile too: an estimate, for the memory account.
    const auto allocated = [] {
      const platform::AllocatorUsage usage = platform::allocator_usage();
      return usage.in_use_bytes + usage.mapped_bytes;
    };
    const std::size_t heap_before = allocated();
    auto made = tokenization::create_index_segmenter();
    if (!made) return std::unexpected(made.error());
    const std::size_t heap_after = allocated();
    note_segmenter_heap(heap_after > heap_before ? heap_after - heap_before : 0);
    return std::shared_ptr<const tokenization::Segmenter>(std::move(*made));
  }();
  return segmenter;
}

tessera::index::IndexReaderSettings reader_settings(const Index& index, const StoreOptions& options) {
  auto settings = tessera::index::index_reader_builder(index);
  if (options.searcher_count != 0) settings.searcher_count = options.searcher_count;
  return settings;
}

// Removes the damaged index (its lock files stay) and creates an empty one in
// its place.
std::expected<Index, StoreError> rebuild_index(const std::string& index_path, const tessera::schema::Schema& schema,
                                               const StoreOptions& options) {
  std::error_code ec = empty_index_folder(index_path);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(store_error(fmt::format("删除损坏索引失败: {}", fs_error_text(ec))));
  if (auto made = platform::create_private_directories(index_path); !made) {
    return std::unexpected(store_error(fmt::format("重新创建索引目录失败: {}", fs_error_text(made.error()))));
  }
  auto created = tessera::index::create_index_in_dir(index_path, schema);
  if (!created)
    return std::unexpected(store_error(fmt::format("重新创建索引失败: {} -> {}", index_path, created.error().message())));
  // The new index is empty: the crawl's marks of finished drives no longer hold.
  if (options.request_reindex) {
    options.request_reindex();
  } else {
    record_reindex_request();
  }
  return std::move(*created);
}

// Steps 1 to 5: an index handle over the folder, whatever state it was in.
std::expected<Index, StoreError> open_folder_index(const std::string& index_path, const tessera::schema::Schema& schema,
                                                   const StoreOptions& options) {
  if (!metadata_readable(index_path)) {
    if (auto made = platform::create_private_directories(index_path); !made) {
      return std::unexpected(store_error(fmt::format("创建索引目录失败: {} -> {}", index_path, fs_error_text(made.error()))));
    }
  }
  if (!metadata_readable(fs::path(index_path) / "meta.json")) {
    // Files of an index without its metadata: the index is lost, not new.
    if (holds_index_files(index_path)) {
      LOG_ERROR(kInitLogTarget, "索引元数据缺失: {} -> 重建索引", index_path);
      return rebuild_index(index_path, schema, options);
    }
    auto created = tessera::index::create_index_in_dir(index_path, schema);
    if (!created)
      return std::unexpected(store_error(fmt::format("创建新索引失败: {} -> {}", index_path, created.error().message())));
    return std::move(*created);
  }
  auto opened = tessera::index::open_index_in_dir(index_path);
  if (!opened) {
    LOG_ERROR(kInitLogTarget, "打开现有索引失败: {} -> {}", index_path, opened.error().message());
    return rebuild_index(index_path, schema, options);
  }
  LOG_INFO(kInitLogTarget, "成功打开现有索引: {}", index_path);
  if (auto trial = tessera::reader::index_reader_build(reader_settings(*opened, options)); !trial) {
    LOG_ERROR(kInitLogTarget, "索引验证失败（无法创建 reader）: {} -> 重建索引", trial.error().message());
    return rebuild_index(index_path, schema, options);
  }
  if (auto checked = check_index_files(*opened, index_path); !checked) {
    LOG_ERROR(kInitLogTarget, "索引文件校验失败: {} -> 重建索引", checked.error());
    return rebuild_index(index_path, schema, options);
  }
  LOG_INFO(kInitLogTarget, "索引验证通过");
  return std::move(*opened);
}

bool is_lock_conflict(std::string_view text) {
  return text.find("LockBusy") != std::string_view::npos || text.find("index lock") != std::string_view::npos;
}

}  // namespace

bool is_engine_lock_file(const std::filesystem::path& entry) {
  const std::string name = entry.filename().string();
  return name == ".tessera-writer.lock" || name == ".tessera-meta.lock";
}

std::error_code empty_index_folder(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::make_error_code(std::errc::no_such_file_or_directory);
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    if (is_engine_lock_file(entry.path())) continue;
    fs::remove_all(entry.path(), ec);
    if (ec) return ec;
  }
  return ec;
}

void record_reindex_request() {
  if (auto set = kv_store::kv_store_set(kReindexRequestKey, kReindexRequestValue); !set)
    tessera::core::abort_with("state store: cannot record the reindex request: " + set.error().message());
}

StoreResult open_or_create_index(const std::string& index_path, const StoreOptions& options) {
  FileSchema file_schema = build_file_schema();
  auto index = open_folder_index(index_path, file_schema.schema, options);
  if (!index) return std::unexpected(std::move(index.error()));

  auto writer = tessera::indexer::index_writer_for_budget(*index, kWriterBudget.threads, kWriterBudget.overall_bytes);
  if (!writer) {
    LOG_WARN(kInitLogTarget, "使用256MB缓冲区创建writer失败: {}，尝试使用较小缓冲区", writer.error().message());
    writer = tessera::indexer::index_writer_for_budget(*index, kFallbackWriterBudget.threads,
                                                       kFallbackWriterBudget.overall_bytes);
    if (!writer) return std::unexpected(store_error(writer.error().message()));
  }
  auto writer_handle =
      std::make_shared<SharedWriter>(std::make_unique<tessera::indexer::IndexWriter>(std::move(*writer)));

  // The loop gives back the reader's mapped pages at idle spells: it gets the
  // handle now and finds the reader in it once built.
  auto reader_handle = std::make_shared<ReaderLock>();
  try {
    std::thread(background_commit_loop, writer_handle, options.pacer ? options.pacer : system_commit_pacer(),
                reader_handle)
        .detach();
  } catch (const std::system_error& e) {
    tessera::core::abort_with(std::string("cannot start the background commit thread: ") + e.what());
  }

  auto reader = tessera::reader::index_reader_build(reader_settings(*index, options));
  if (!reader) return std::unexpected(store_error(reader.error().message()));
  *reader_handle->lock_or_recover() = std::make_shared<const tessera::reader::IndexReader>(std::move(*reader));

  const FileFields& f = file_schema.fields;
  auto query_parser = tessera::query::QueryParser::for_index(*index, {f.name, f.content});
  query_parser.set_field_boost(f.name, 2.0f);
  query_parser.set_field_boost(f.content, 1.0f);
  auto ext_query_parser = tessera::query::QueryParser::for_index(*index, {f.ext});
  auto content_query_parser = tessera::query::QueryParser::for_index(*index, {f.content});
  auto segmenter = process_segmenter();
  if (!segmenter) return std::unexpected(segmenter.error());

  return std::make_unique<IndexStore>(IndexStore{
      .query_parser = std::move(query_parser),
      .ext_query_parser = std::move(ext_query_parser),
      .content_query_parser = std::move(content_query_parser),
      .segmenter = std::move(*segmenter),
      .index_path = index_path,
      .writer = std::move(writer_handle),
      .reader = std::move(reader_handle),
      .name_field = f.name,
      .path_field = f.path,
      .is_dir_field = f.is_dir,
      .ext_field = f.ext,
      .content_field = f.content,
      .raw_content_field = f.raw_content,
  });
}

StoreResult try_open_index_with_lock_retry(const std::string& index_path, const StoreOptions& options) {
  auto first = open_or_create_index(index_path, options);
  if (first) return first;
  if (!is_lock_conflict(first.error().message())) {
    std::string message = fmt::format("创建索引失败: {}", first.error().message());
    LOG_ERROR(kInitLogTarget, "{}", message);
    return std::unexpected(store_error(std::move(message)));
  }
  // The lock file stays: whoever holds it is a living writer, and deleting the
  // file would let a second writer lock a new file of the same name.
  LOG_ERROR(kInitLogTarget, "检测到索引锁冲突，尝试清理旧锁文件后重试...");
  std::this_thread::sleep_for(kLockRetryDelay);
  auto second = open_or_create_index(index_path, options);
  if (second) {
    LOG_ERROR(kInitLogTarget, "重试成功，索引已初始化");
    return second;
  }
  std::string message = fmt::format("创建索引失败（重试后仍失败）: {}", second.error().message());
  LOG_ERROR(kInitLogTarget, "{}", message);
  return std::unexpected(store_error(std::move(message)));
}

std::unique_ptr<IndexStore> open_index_with_lock_retry(const std::string& index_path, const StoreOptions& options) {
  auto store = try_open_index_with_lock_retry(index_path, options);
  if (!store) tessera::core::abort_with(store.error().message());
  return std::move(*store);
}

namespace {

// The index of the folder: opened when its metadata reads, else created empty;
// the engine's error text otherwise.
std::expected<Index, std::string> open_or_create_in_folder(const std::string& path, bool existed) {
  if (existed) {
    LOG_INFO(kInitLogTarget, "索引目录存在，尝试打开现有索引");
    auto opened = tessera::index::open_index_in_dir(path);
    if (!opened) return std::unexpected(opened.error().message());
    return std::move(*opened);
  }
  LOG_INFO(kInitLogTarget, "索引目录不存在，创建新的空索引");
  (void)platform::create_private_directories(path);  // a failure shows when the index is created
  auto created = tessera::index::create_index_in_dir(path, build_file_schema().schema);
  if (!created) return std::unexpected(created.error().message());
  return std::move(*created);
}

// A writer of the reload's budget, or the engine's error text.
std::expected<std::unique_ptr<tessera::indexer::IndexWriter>, std::string> new_reload_writer(const Index& index) {
  auto writer = tessera::indexer::index_writer_for_budget(index, kReloadWriterBudget.threads,
                                                          kReloadWriterBudget.overall_bytes);
  if (!writer) return std::unexpected(writer.error().message());
  return std::make_unique<tessera::indexer::IndexWriter>(std::move(*writer));
}

// Commits the writer about to be replaced; a failed commit is rolled back and
// counted. A poisoned lock skips the commit.
template <typename Guard>
void commit_old_writer(IndexStore& store, Guard& guard) {
  if (guard.was_poisoned()) return;
  if (auto committed = (*guard)->commit(); !committed) {
    LOG_WARN(kInitLogTarget, "提交旧索引失败（可能已损坏）: {}", committed.error().message());
    roll_back_failed_commit(*store.writer, **guard, kInitLogTarget, true);
  }
}

void swap_in_reader(IndexStore& store, const Index& index, std::string_view which) {
  if (auto reader = tessera::reader::index_reader_build(tessera::index::index_reader_builder(index))) {
    auto fresh = std::make_shared<const tessera::reader::IndexReader>(std::move(*reader));
    auto guard = store.reader->lock_or_recover();
    if (!guard.was_poisoned()) {
      *guard = std::move(fresh);
      LOG_INFO(kInitLogTarget, "IndexReader 已更新为{}", which);
    }
  }
}

}  // namespace

void reload_index(IndexStore& store) {
  LOG_INFO(kInitLogTarget, "重新加载索引，路径: {}", store.index_path);
  {
    auto guard = store.writer->lock.lock_or_recover();
    commit_old_writer(store, guard);
  }

  const bool existed = metadata_readable(store.index_path);
  auto index = open_or_create_in_folder(store.index_path, existed);
  if (!index) return;
  const std::string_view which = existed ? "现有索引" : "新的空索引";

  if (auto fresh = new_reload_writer(*index)) {
    auto guard = store.writer->lock.lock_or_recover();
    if (!guard.was_poisoned()) {
      // The old writer ends here: its workers are joined and its lock is freed.
      *guard = std::move(*fresh);
      LOG_INFO(kInitLogTarget, "IndexWriter 已更新为{}", which);
    }
  }
  swap_in_reader(store, *index, which);
}

void empty_and_reopen_index(IndexStore& store, const std::function<void()>& empty_folder) {
  LOG_INFO(kInitLogTarget, "重新加载索引，路径: {}", store.index_path);
  std::expected<Index, std::string> index = std::unexpected(std::string());
  {
    // Held from the old writer's end to the new writer's start: nobody adds to,
    // commits or replaces a writer while the folder is emptied, and the lock file,
    // which stays, is free for the new writer.
    auto guard = store.writer->lock.lock_or_recover();
    commit_old_writer(store, guard);
    (*guard).reset();
    empty_folder();
    // The folder itself stays (with its lock files): an index is there only if
    // its metadata is.
    std::error_code ec;
    index = open_or_create_in_folder(store.index_path, fs::exists(fs::path(store.index_path) / "meta.json", ec));
    TESSERA_CHECK(index.has_value(), fmt::format("cannot create the emptied index in {}: {}", store.index_path,
                                                 index ? std::string() : index.error()));
    auto fresh = new_reload_writer(*index);
    // The store is never without a writer: a folder that takes no new writer is a
    // broken invariant.
    TESSERA_CHECK(fresh.has_value(), fmt::format("cannot reopen the emptied index in {}: {}", store.index_path,
                                                 fresh ? std::string() : fresh.error()));
    *guard = std::move(*fresh);
    LOG_INFO(kInitLogTarget, "IndexWriter 已更新为新的空索引");
  }
  swap_in_reader(store, *index, "新的空索引");
}

void reload_reader(IndexStore& store) {
  auto guard = store.reader->lock_or_recover();
  if (guard.was_poisoned()) return;
  if (auto reloaded = (*guard)->reload(); !reloaded)
    LOG_WARN(kInitLogTarget, "重新加载 reader 失败: {}", reloaded.error().message());
}

namespace {

// The current reader, copied under the reader's lock; the lock is let go before
// anyone waits for a searcher.
std::shared_ptr<const tessera::reader::IndexReader> current_reader(IndexStore& store) {
  auto guard = store.reader->lock_or_recover();
  if (guard.was_poisoned()) LOG_WARN(kStoreLogTarget, "reader 锁中毒，尝试恢复...");
  return *guard;
}

}  // namespace

tessera::reader::SearcherLease acquire_searcher(IndexStore& store) {
  return current_reader(store)->lease_searcher();
}

std::uint64_t index_document_count(IndexStore& store) {
  {
    auto guard = store.reader->lock_or_recover();
    if (!guard.was_poisoned()) (void)(*guard)->reload();
  }
  return acquire_searcher(store)->num_docs();
}

}  // namespace trovia::idx_store
