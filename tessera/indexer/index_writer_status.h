// The status an index writer shares with its current indexing workers: the
// receiving end of the operation channel, and whether the channel is still alive.
//
// Concurrency: `is_alive` is read without a lock by the senders and set to false
// once, by a kill. The receiving end is guarded by `receiver_`'s reader-writer lock,
// held only to copy it out or to remove it; a poisoned lock stops the program.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "tessera/core/poison_lock.h"
#include "tessera/indexer/operation.h"

namespace tessera::indexer {

class IndexWriterStatus {
 public:
  explicit IndexWriterStatus(AddBatchReceiver receiver) : receiver_(std::optional(std::move(receiver))) {}

  // False once a worker failed (or its thread could not start); never true again.
  bool is_alive() const noexcept { return is_alive_.load(std::memory_order_acquire); }
  // A copy of the receiving end; none once the status was killed. Every copy
  // receives from the same queue.
  std::optional<AddBatchReceiver> receiver() const;

 private:
  friend class KillGuard;
  void kill();

  mutable core::PoisonLock<std::optional<AddBatchReceiver>> receiver_;
  std::atomic<bool> is_alive_{true};
};

// Held by each indexing worker. Released armed (the worker failed, or its state
// was dropped without running), it kills the status: `is_alive` becomes false and
// the receiving end is removed and released. A worker that ends normally disarms
// it first.
class KillGuard {
 public:
  explicit KillGuard(std::shared_ptr<IndexWriterStatus> status) : status_(std::move(status)) {}
  KillGuard(KillGuard&&) noexcept = default;
  KillGuard& operator=(KillGuard&&) = delete;
  KillGuard(const KillGuard&) = delete;
  ~KillGuard();

  void disarm() noexcept { status_.reset(); }
  bool armed() const noexcept { return status_ != nullptr; }

 private:
  std::shared_ptr<IndexWriterStatus> status_;
};

}  // namespace tessera::indexer
