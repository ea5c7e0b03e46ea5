// IndexWriter: the one object through which documents are added to and deleted
// from an index.
//
//   add_document ─stamp─> pending AddBatch ─(64 additions)─> bounded channel ──> worker threads
//   delete_term  ─stamp─> delete queue                          "thrd-tessera-indexN"
//   workers: index batches into an in-memory segment, hand each indexed batch back
//            (SpentBatches); at the flush limit (budget − 1 000 000 bytes) or when
//            the channel closes, write it, apply the deletes stamped after its
//            documents began, hand it to the segment updater.
//   commit:  send the pending batch, close the channel (the workers flush), join
//            them, start fresh ones on a new channel, take the commit's opstamp, let
//            the updater commit.
//
// Additions cross to the workers kAddBatchLen at a time: a handoff costs two locks
// and a queue slot, and a worker sharing a core with the caller indexes a run of
// documents at once. Until a batch is full it waits in the writer (under
// `operations_`); a commit sends it, a rollback or drop throws it away with the
// rest. The channel holds kOperationChannelCapacity additions' worth of batches:
// few enough that a worker sharing the caller's core finds them still in cache,
// and that the batches handed back cover all that is in flight, so the caller
// fills batches whose documents it ended itself.
//
// Opstamps order additions against deletions: a deletion removes only documents
// added with a smaller opstamp. Stamping and queueing happen together under
// `operations_` (one lock for additions, deletions and the commit's own stamp), so
// the order of the queues is the order of the stamps: a deletion can never stand
// behind a newer one, or an addition behind a newer deletion.
//
// Concurrency: `add_document` and `delete_term` may be called from any number of
// threads at once. `prepare_commit`, `commit` and `rollback` hold `operations_`
// from start to end, so additions and deletions from other threads wait until they
// return; a PreparedCommit holds it until it is committed or dropped. Only one
// writer may exist per index: it holds ".tessera-writer.lock" for its whole life.
// Dropping a writer without a commit discards every document added since the last
// commit.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tessera/core/error.h"
#include "tessera/directory/directory.h"
#include "tessera/index/index.h"
#include "tessera/indexer/segment_updater.h"
#include "tessera/indexer/stamper.h"
#include "tessera/schema/document.h"
#include "tessera/schema/term.h"

namespace tessera::indexer {

inline constexpr std::size_t kOperationChannelCapacity = 1'024;
inline constexpr std::size_t kAddBatchLen = 64;
// A worker flushes its segment once the segment writer holds this much less than its budget.
inline constexpr std::size_t kFlushMargin = 1'000'000;

class PreparedCommit;

class IndexWriter {
 public:
  friend Result<IndexWriter> index_writer_new(const index::Index& index, std::size_t num_threads,
                                              std::size_t budget_per_thread, directory::DirectoryLock lock);

  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) noexcept;
  // Kills the updater, closes the channel, waits for the workers (their segments are
  // thrown away), then frees the lock.
  ~IndexWriter();

  // Queues the document; its opstamp. ErrorInThread once a worker failed.
  Result<Opstamp> add_document(schema::Document document) const;
  // Queues the deletion of the documents holding `term` added before it; its opstamp.
  Opstamp delete_term(schema::Term term) const;

  // Every document queued so far sits in a segment handed to the updater; the
  // commit's opstamp is taken. A worker's failure is returned, after every old
  // worker was joined and the writer again runs `num_threads` fresh workers. The
  // failed worker's documents are lost, so from then on every prepared commit fails
  // with that first error until `rollback`.
  Result<PreparedCommit> prepare_commit();
  // prepare_commit, then the updater's commit; the commit's opstamp.
  Result<Opstamp> commit();
  // Ends this writer's work as dropping it does (queued documents thrown away,
  // workers joined, running merges and saves of meta.json waited for), then replaces
  // it by a fresh one built from the saved metadata; the lock moves to it without
  // being released. Gives the opstamp of the last commit.
  Result<Opstamp> rollback();

  // The opstamp of the metadata when this writer was created.
  Opstamp committed_opstamp() const;
  const SegmentUpdater& segment_updater() const;
  std::size_t num_workers() const;

  struct State;

 private:
  friend class PreparedCommit;
  explicit IndexWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A commit whose documents are all in the updater's hands; committing it makes
// them durable and visible. It keeps the writer locked until then.
class PreparedCommit {
 public:
  PreparedCommit(PreparedCommit&&) noexcept = default;
  PreparedCommit& operator=(PreparedCommit&&) noexcept = default;

  Opstamp opstamp() const noexcept { return opstamp_; }
  // Saved with the commit in meta.json.
  void set_payload(std::string payload) { payload_ = std::move(payload); }
  // Lets the updater commit; the opstamp, or the commit task's error.
  Result<Opstamp> commit() &&;

 private:
  friend class IndexWriter;
  PreparedCommit(IndexWriter& writer, std::unique_lock<std::mutex> held, Opstamp opstamp)
      : writer_(&writer), held_(std::move(held)), opstamp_(opstamp) {}
  IndexWriter* writer_;
  std::unique_lock<std::mutex> held_;
  std::optional<std::string> payload_;
  Opstamp opstamp_;
};

// Checks the per-thread budget (3 000 000 to 4 293 967 295 bytes), loads the
// metadata, starts the segment updater and `num_threads` workers. Every failure
// releases `lock`.
Result<IndexWriter> index_writer_new(const index::Index& index, std::size_t num_threads,
                                     std::size_t budget_per_thread, directory::DirectoryLock lock);

// Takes the writer lock of `index` (LockFailure when another writer holds it),
// splits `overall_budget` among `num_threads` workers and creates the writer.
Result<IndexWriter> index_writer_for_budget(const index::Index& index, std::size_t num_threads,
                                            std::size_t overall_budget);

}  // namespace tessera::indexer
