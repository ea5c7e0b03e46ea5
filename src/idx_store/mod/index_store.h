// The file index record: the one place that holds the engine's writer and reader
// of the index folder, the file schema's field handles, the three query parsers
// and the Chinese word segmenter.
//
// Locks. `writer` and `reader` are each a shared handle to a PoisonLock: a holder
// that leaves by an exception marks the lock poisoned; the store's operations then
// log a warning and go on with the value inside (each says so). Lock order:
//
//     writer's lock  before  reader's lock
//
// Only `commit_index` holds both (it reloads the reader inside the writer's lock).
// Every other operation holds at most one, and only for its own step: a batch of
// adds, one commit, one reload, the copy of the reader handle. No operation of
// the store waits for a searcher while holding either lock: `acquire_searcher`
// copies the reader handle under the lock, lets the lock go, and only then leases
// (it may wait there for a free searcher). Callers keep to two rules so that a
// pool of one searcher never stalls:
//   - give a leased searcher back (destroy the lease) before calling anything that
//     takes the writer's lock (delete_document_by_path, commit_index, the adds);
//   - never lease while holding a lease of the same store.
//
// Which calls may wait:
//   may wait for the writer's lock:  quick_add_document, update_document_content,
//                                    add_document_with_content, delete_document_by_path,
//                                    commit_index, reload_index (for at most one
//                                    batch or one commit of another thread)
//   may wait for the reader's lock:  reload_reader, acquire_searcher,
//                                    index_document_count, commit_index
//   may wait for a free searcher:    acquire_searcher, index_document_count
//   never wait:                      the parsers, the fields, the segmenter,
//                                    REINDEXING, rollback_generation
//
// Everything but the insides of the two locks is set at creation and never
// changed, so any number of threads read it without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "src/idx_store/mod/file_schema.h"
#include "src/idx_store/tokenization/segmenter.h"
#include "tessera/core/poison_lock.h"
#include "tessera/indexer/index_writer.h"
#include "tessera/query/query_parser.h"
#include "tessera/reader/index_reader.h"

namespace trovia::idx_store {

inline constexpr std::string_view kStoreLogTarget = "trovia::idx_store";

// The shared writer: the engine's writer behind its lock, and the count of commits
// that failed. Every failed commit is rolled back, which drops every operation
// queued since the last successful commit, whoever queued it; the generation is
// raised after each such rollback, so a caller that remembers the generation
// before its adds and finds it higher after its own commit knows its adds may be
// gone and adds them again.
struct SharedWriter {
  explicit SharedWriter(std::unique_ptr<tessera::indexer::IndexWriter> writer) : lock(std::move(writer)) {}

  // Never empty after creation; reload_index swaps the writer inside.
  tessera::core::PoisonLock<std::unique_ptr<tessera::indexer::IndexWriter>> lock;
  // Raised (release) after every failed commit's rollback; read with acquire.
  std::atomic<std::uint64_t> rollback_generation{0};
  // Raised by every batch of adds or deletes the store queues (relaxed): the
  // background commit tells from it that the writer has had nothing to do.
  std::atomic<std::uint64_t> changes{0};
  void note_changes() noexcept { changes.fetch_add(1, std::memory_order_relaxed); }
};
using WriterHandle = std::shared_ptr<SharedWriter>;

// The shared reader. The reader is itself shared so that a caller can copy it
// out under the lock and lease a searcher with no lock held.
using ReaderLock = tessera::core::PoisonLock<std::shared_ptr<const tessera::reader::IndexReader>>;
using ReaderHandle = std::shared_ptr<ReaderLock>;

struct IndexStore {
  // Default fields name (boost 2.0) and content (boost 1.0); conjunction off.
  tessera::query::QueryParser query_parser;
  // Default field ext.
  tessera::query::QueryParser ext_query_parser;
  // Default field content.
  tessera::query::QueryParser content_query_parser;
  // The process's one segmenter (built-in dictionary plus "测试文本").
  std::shared_ptr<const tokenization::Segmenter> segmenter;
  // The index folder, as given at creation.
  std::string index_path;
  WriterHandle writer;
  ReaderHandle reader;
  tessera::schema::Field name_field;
  tessera::schema::Field path_field;
  tessera::schema::Field is_dir_field;
  tessera::schema::Field ext_field;
  tessera::schema::Field content_field;
  tessera::schema::Field raw_content_field;

  // How many failed commits have been rolled back so far (see SharedWriter).
  std::uint64_t rollback_generation() const noexcept {
    return writer->rollback_generation.load(std::memory_order_acquire);
  }
};

// Set from process start until the indexing run ends its crawl, and again while a
// reindex rebuilds: the background commit then waits 10 s instead of 3 s, and
// add_document_with_content adds without deleting first.
extern std::atomic<bool> REINDEXING;

}  // namespace trovia::idx_store
