#include "tessera/indexer/index_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tessera/core/check.h"
#include "tessera/core/threads.h"
#include "tessera/index/segment.h"
#include "tessera/indexer/doc_opstamp_mapping.h"
#include "tessera/indexer/index_writer_status.h"
#include "tessera/indexer/segment_deletes.h"
#include "tessera/indexer/segment_writer.h"
#include "tessera/indexer/writer_acquisition.h"
#include "tessera/log/log.h"
#include "tessera/reader/segment_reader.h"

namespace tessera::indexer {

namespace {

constexpr std::string_view kIndexWriterTarget = "tessera::indexer::index_writer";
constexpr std::string_view kKilledWriter =
    "An index writer was killed.. A worker thread encounterred an error (io::Error most likely) or panicked.";

using WorkerHandle = core::JoinHandle<Result<void>>;

// The channel's capacity in batches: kOperationChannelCapacity additions.
constexpr std::size_t kChannelBatches = kOperationChannelCapacity / kAddBatchLen;
static_assert(SpentBatches::kCapacity >= kChannelBatches, "every batch in flight can come back to be refilled");

// What one indexing worker owns for its whole life.
struct WorkerState {
  AddBatchReceiver receiver;
  std::shared_ptr<SpentBatches> spent;
  KillGuard guard;  // armed: released on an error or an unwinding fault, it kills the status
  SegmentUpdater updater;
  DeleteCursor cursor;
  std::size_t budget;
  index::Index index;
};

// The next batch that holds an operation; none once the channel is closed and empty.
std::optional<AddBatch> receive_batch(const AddBatchReceiver& receiver) {
  while (std::optional<AddBatch> batch = receiver.recv()) {
    if (!batch->empty()) return batch;
  }
  return std::nullopt;
}

// Writes the worker's segment, applies the deletes stamped after its documents
// began, and hands it to the updater (or drops it once the updater is killed).
Result<void> finish_segment(WorkerState& state, const index::Segment& segment, SegmentWriter writer,
                            DeleteCursor segment_cursor) {
  if (state.updater.is_killed()) return {};
  const std::uint32_t max_doc = writer.max_doc();
  TESSERA_CHECK(max_doc > 0, "a flushed segment holds at least one document");
  const std::vector<std::uint64_t> opstamps = TESSERA_TRY(std::move(writer).finalize());
  const index::SegmentMeta meta = segment.with_max_doc(max_doc).meta();
  std::optional<common::BitSet> alive;
  if (segment_cursor.get() != nullptr) {
    const Opstamp target = *std::max_element(opstamps.begin(), opstamps.end());
    const reader::SegmentReader reader = TESSERA_TRY(reader::segment_reader_open(state.index, meta));
    common::BitSet bits = common::bitset_with_max_full(max_doc);
    const bool hit = TESSERA_TRY(
        apply_deletes_to_segment(bits, reader, segment_cursor, DocOpstampMapping::with_opstamps(opstamps), target));
    if (hit) alive = std::move(bits);
  }
  meta.untrack_temp_docstore();
  return state.updater.schedule_add_segment_blocking(SegmentEntry{meta, std::move(alive), std::move(segment_cursor)});
}

// The whole life of a worker thread: one segment per pass, until the channel
// closes. The flush limit is checked after every document, so a segment may end
// inside a batch; the next one starts with the rest of it. Indexed batches go
// back to the writer.
Result<void> index_worker_loop(WorkerState state) {
  const std::size_t flush_limit = state.budget - kFlushMargin;
  std::optional<AddBatch> batch;
  std::size_t next = 0;  // the first operation of `batch` not yet indexed
  const auto next_batch = [&] {
    if (batch) state.spent->give(std::move(*batch));
    batch = receive_batch(state.receiver);
    next = 0;
  };
  for (;;) {
    if (!batch || next == batch->size()) next_batch();
    if (!batch) {
      state.guard.disarm();
      return {};
    }
    // Deletes older than this segment's first document can never remove one of them.
    state.cursor.skip_to(batch->operations()[next].opstamp);
    index::Segment segment = TESSERA_TRY(index::create_segment(state.index));
    DeleteCursor segment_cursor = state.cursor;
    SegmentWriter writer = TESSERA_TRY(SegmentWriter::for_segment(state.budget, segment, state.index.schema()));
    for (bool full = false; !full;) {
      const std::span<const AddOperation> operations = batch->operations();
      while (next < operations.size() && !full) {
        TESSERA_TRY_VOID(writer.add_document(operations[next++]));
        full = writer.mem_usage() >= flush_limit;
      }
      if (full) {
        LOG_INFO(kIndexWriterTarget, "Buffer limit reached, flushing segment with maxdoc={}.", writer.max_doc());
        break;
      }
      next_batch();
      if (!batch) break;
    }
    TESSERA_TRY_VOID(finish_segment(state, segment, std::move(writer), std::move(segment_cursor)));
  }
}

}  // namespace

struct IndexWriter::State {
  State(index::Index idx, SegmentUpdater up, Stamper s, DeleteQueue q, AddBatchSender sender,
        std::shared_ptr<IndexWriterStatus> st)
      : index(std::move(idx)),
        updater(std::move(up)),
        stamper(std::move(s)),
        delete_queue(std::move(q)),
        operation_sender(std::move(sender)),
        status(std::move(st)) {}

  // Stamping with queueing, and every change of the fields below.
  mutable std::mutex operations;
  index::Index index;
  SegmentUpdater updater;
  Stamper stamper;
  DeleteQueue delete_queue;
  AddBatchSender operation_sender;
  // Additions stamped and not sent yet, fewer than kAddBatchLen.
  AddBatch pending;
  std::shared_ptr<SpentBatches> spent = std::make_shared<SpentBatches>();
  std::shared_ptr<IndexWriterStatus> status;
  std::vector<WorkerHandle> workers;
  std::optional<directory::DirectoryLock> lock;
  std::size_t budget_per_thread = 0;
  std::size_t worker_id = 0;
  std::size_t num_threads = 0;
  Opstamp committed_opstamp = 0;
  // The first worker failure: the documents of its segment are lost, so every later
  // commit reports it until a rollback replaces this state.
  std::optional<TesseraError> failure;

  // Starts one more worker on the current channel and status.
  Result<void> spawn_worker() {
    std::optional<AddBatchReceiver> receiver = status->receiver();
    if (!receiver) {
      return std::unexpected(TesseraError::error_in_thread(
          "The index writer was killed. It can happen if an indexing worker encounterred an Io error for instance."));
    }
    WorkerState state{std::move(*receiver), spent, KillGuard(status), updater, delete_queue.cursor(), budget_per_thread,
                      index::clone_index(index)};
    auto handle = core::spawn_named(std::string(core::kIndexWorkerThreadPrefix) + std::to_string(worker_id),
                                    [state = std::move(state)]() mutable { return index_worker_loop(std::move(state)); });
    // A thread that did not start released its state, whose armed guard killed the status.
    if (!handle) return std::unexpected(TesseraError(IoError::from_errno(handle.error().value())));
    ++worker_id;
    workers.push_back(std::move(*handle));
    return {};
  }

  // Sends the pending additions to the workers; an error when no worker is left
  // to take them (they are lost then).
  std::optional<TesseraError> send_pending() {
    if (pending.empty()) return std::nullopt;
    const bool sent = operation_sender.send(std::exchange(pending, AddBatch())).has_value();
    if (!sent) return TesseraError::error_in_thread(std::string(kKilledWriter));
    return std::nullopt;
  }

  // Closes the current channel: its only sending end is replaced, so the workers
  // see it closed once they have taken what is queued.
  void close_channel() {
    auto [sender, receiver] = core::bounded_channel<AddBatch>(1);
    operation_sender = std::move(sender);
  }

  // Ends every thread of this writer: kills the updater, closes and drains the
  // channel, joins the workers (their segments are thrown away), then waits for the
  // updater's pools. Once it returns nothing of this writer touches the index's files,
  // so another writer may read the metadata and take over the lock. Holding
  // `operations` is fine: neither the workers nor the updater's tasks take it.
  void stop() {
    updater.kill();
    pending = AddBatch();
    std::optional<AddBatchReceiver> queued = status->receiver();
    close_channel();
    // What is still queued would only be indexed to be thrown away.
    if (queued) {
      while (queued->recv()) {
      }
    }
    for (auto& worker : workers) (void)worker.join();
    workers.clear();
    spent->clear();
    updater.shut_down();
  }

  ~State() {
    stop();
    lock.reset();
  }
};

namespace {

// The outcome of a joined worker as an error value, if it failed.
std::optional<TesseraError> worker_failure(WorkerHandle& worker) {
  auto outcome = worker.join();
  if (!outcome) return TesseraError::error_in_thread("Any { .. }");
  if (!*outcome) return std::move(outcome->error());
  return std::nullopt;
}

}  // namespace

IndexWriter::IndexWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;
IndexWriter& IndexWriter::operator=(IndexWriter&&) noexcept = default;
IndexWriter::~IndexWriter() = default;

Result<IndexWriter> index_writer_new(const index::Index& index, std::size_t num_threads,
                                     std::size_t budget_per_thread, directory::DirectoryLock lock) {
  TESSERA_TRY_VOID(check_per_thread_budget(budget_per_thread));
  if (num_threads == 0) {
    return std::unexpected(TesseraError::invalid_argument("The number of indexing threads must be at least 1."));
  }
  auto [sender, receiver] = core::bounded_channel<AddBatch>(kChannelBatches);
  DeleteQueue delete_queue;
  const index::IndexMeta meta = TESSERA_TRY(index.load_metas());
  Stamper stamper = Stamper::after_commit(meta.opstamp);
  SegmentUpdater updater = TESSERA_TRY(SegmentUpdater::create(index, stamper, delete_queue.cursor()));
  auto status = std::make_shared<IndexWriterStatus>(std::move(receiver));
  auto state = std::make_unique<IndexWriter::State>(index::clone_index(index), std::move(updater), std::move(stamper),
                                       std::move(delete_queue), std::move(sender), std::move(status));
  state->lock = std::move(lock);
  state->budget_per_thread = budget_per_thread;
  state->num_threads = num_threads;
  state->committed_opstamp = meta.opstamp;
  for (std::size_t i = 0; i < num_threads; ++i) TESSERA_TRY_VOID(state->spawn_worker());
  return IndexWriter(std::move(state));
}

Result<Opstamp> IndexWriter::add_document(schema::Document document) const {
  std::lock_guard hold(state_->operations);
  const Opstamp opstamp = state_->stamper.stamp();
  if (!state_->status->is_alive()) return std::unexpected(TesseraError::error_in_thread(std::string(kKilledWriter)));
  AddBatch& pending = state_->pending;
  if (pending.empty()) {
    pending = state_->spent->take();
    pending.reserve(kAddBatchLen);
  }
  pending.push_back(AddOperation{opstamp, std::move(document)});
  if (pending.size() < kAddBatchLen) return opstamp;
  if (auto lost = state_->send_pending()) return std::unexpected(std::move(*lost));
  return opstamp;
}

Opstamp IndexWriter::delete_term(schema::Term term) const {
  std::lock_guard hold(state_->operations);
  const Opstamp opstamp = state_->stamper.stamp();
  state_->delete_queue.push(DeleteOperation{opstamp, std::move(term)});
  return opstamp;
}

Result<PreparedCommit> IndexWriter::prepare_commit() {
  std::unique_lock hold(state_->operations);
  State& s = *state_;
  LOG_INFO(kIndexWriterTarget, "Preparing commit");
  // Lost additions matter only when no worker reports why they were lost.
  std::optional<TesseraError> unsent = s.send_pending();
  auto [sender, receiver] = core::bounded_channel<AddBatch>(kChannelBatches);
  s.operation_sender = std::move(sender);
  s.status = std::make_shared<IndexWriterStatus>(std::move(receiver));
  // Every old worker is joined and replaced, whatever happens to one of them: a
  // writer left without workers would drop later additions while its commits
  // reported success.
  std::vector<WorkerHandle> old_workers = std::exchange(s.workers, {});
  std::optional<TesseraError> first_error;
  for (WorkerHandle& worker : old_workers) {
    if (auto failure = worker_failure(worker); failure && !first_error) first_error = std::move(failure);
  }
  s.spent->clear();
  for (std::size_t i = 0; i < s.num_threads; ++i) {
    if (auto started = s.spawn_worker(); !started && !first_error) first_error = std::move(started.error());
  }
  if (!first_error) first_error = std::move(unsent);
  if (first_error && !s.failure) s.failure = std::move(first_error);
  if (s.failure) return std::unexpected(*s.failure);
  const Opstamp opstamp = s.stamper.stamp();
  LOG_INFO(kIndexWriterTarget, "Prepared commit {}", opstamp);
  return PreparedCommit(*this, std::move(hold), opstamp);
}

Result<Opstamp> PreparedCommit::commit() && {
  LOG_INFO("tessera::indexer::prepared_commit", "committing {}", opstamp_);
  auto committed = writer_->state_->updater.schedule_commit_blocking(opstamp_, std::move(payload_));
  held_.unlock();
  return committed;
}

Result<Opstamp> IndexWriter::commit() {
  PreparedCommit prepared = TESSERA_TRY(prepare_commit());
  return std::move(prepared).commit();
}

Result<Opstamp> IndexWriter::rollback() {
  std::unique_lock hold(state_->operations);
  State& s = *state_;
  LOG_INFO(kIndexWriterTarget, "Rolling back to opstamp {}", s.committed_opstamp);
  if (!s.lock) return std::unexpected(TesseraError::system_error("The index writer lost its lock in a failed rollback"));
  // The old writer's merges and saves end before the new one reads the metadata; the
  // lock passes from one to the other without being released.
  s.stop();
  directory::DirectoryLock lock = std::move(*s.lock);
  s.lock.reset();
  IndexWriter fresh =
      TESSERA_TRY(index_writer_new(s.index, s.num_threads, s.budget_per_thread, std::move(lock)));
  std::unique_ptr<State> old = std::exchange(state_, std::move(fresh.state_));
  hold.unlock();
  old.reset();
  return state_->committed_opstamp;
}

Opstamp IndexWriter::committed_opstamp() const { return state_->committed_opstamp; }
const SegmentUpdater& IndexWriter::segment_updater() const { return state_->updater; }
std::size_t IndexWriter::num_workers() const {
  std::lock_guard hold(state_->operations);
  return state_->workers.size();
}

Result<IndexWriter> index_writer_for_budget(const index::Index& index, std::size_t num_threads,
                                            std::size_t overall_budget) {
  IndexWriterAcquisition acquired = TESSERA_TRY(acquire_index_writer(index, num_threads, overall_budget));
  return index_writer_new(index, acquired.num_threads, acquired.per_thread_budget, std::move(acquired.lock));
}

}  // namespace tessera::indexer
