// The delete queue: deletions wait here until each party that applies them reads
// them through a cursor of its own, at its own pace (each indexing worker, each
// segment entry of the updater, the copies that travel with fresh segments). Every
// cursor sees the same operations in the same order, the order of the pushes.
//
//   queue ── pending: [op7 op8]            (pushed, not yet frozen)
//         └─ last_block (weak) ─────────────────────────────┐
//   block A [op1 op2 op3] ─next: Closed─> block B [op4 .. op6] ─next: Queue
//            ^ cursor x (pos 1)                      ^ cursor y (pos 3, at the end)
//
// Pushed operations collect in `pending`; they are frozen into a new block only when
// a cursor reaches the end of the newest block and asks for more, so a block holds
// exactly the operations that were pending and is never empty. Blocks are shared: a
// block lives while a cursor stands on it or an earlier live block links to it.
//
// Locks and their order: freezing takes the block's `next` write lock, then the
// queue's write lock; a push and `cursor()` take only the queue's lock. Reading an
// operation already in the cursor's block takes no lock. A poisoned lock stops the
// program ("Failed to acquire write lock on delete queue writer" for the queue's
// lock taken by a push or a freeze, "Failed to acquire write lock in delete queue"
// for a block's link).
#pragma once

#include <cstddef>
#include <memory>
#include <variant>
#include <vector>

#include "tessera/core/poison_lock.h"
#include "tessera/indexer/operation.h"

namespace tessera::indexer {

class DeleteCursor;

namespace detail {
struct DeleteQueueState;
struct DeleteBlock;

struct DeleteQueueInner {
  std::vector<DeleteOperation> pending;
  std::weak_ptr<DeleteBlock> last_block;
};
struct DeleteQueueState {
  core::PoisonLock<DeleteQueueInner> inner;
};

// Queue: the newest block, no successor yet. Closed: the following block.
using BlockNext = std::variant<std::shared_ptr<DeleteQueueState>, std::shared_ptr<DeleteBlock>>;

struct DeleteBlock {
  DeleteBlock(std::shared_ptr<const std::vector<DeleteOperation>> ops, std::shared_ptr<DeleteQueueState> queue)
      : operations(std::move(ops)), next(BlockNext(std::move(queue))) {}
  DeleteBlock(const DeleteBlock&) = delete;
  DeleteBlock& operator=(const DeleteBlock&) = delete;
  // Unlinks the successors it owns alone one by one, so a long chain is not
  // released by deep recursion.
  ~DeleteBlock();

  std::shared_ptr<const std::vector<DeleteOperation>> operations;
  core::PoisonLock<BlockNext> next;
};
}  // namespace detail

// A shared handle; copies are the same queue.
class DeleteQueue {
 public:
  // An empty queue: nothing pending, no block.
  DeleteQueue();

  // Appends the operation to the pending ones.
  void push(DeleteOperation op) const;
  // A cursor that stands after every operation already frozen into a block; the
  // operations still pending now are ahead of it.
  DeleteCursor cursor() const;

 private:
  std::shared_ptr<detail::DeleteQueueState> state_;
};

// A reader of the queue. Owned by its holder; a copy keeps its own position.
class DeleteCursor {
 public:
  // Makes sure the cursor stands on an operation if one exists (freezing the
  // pending ones when the block is exhausted); whether one is available.
  bool load_block();
  // The operation at the cursor, or null when none is available. The pointer
  // stays valid while the cursor stays on its block.
  const DeleteOperation* get();
  // Moves past the operation at the cursor, if there is one.
  void advance();
  // Moves past every operation stamped below `target`, stopping at the first
  // that is not.
  void skip_to(Opstamp target);

 private:
  friend class DeleteQueue;
  DeleteCursor(std::shared_ptr<detail::DeleteBlock> block, std::size_t pos) : block_(std::move(block)), pos_(pos) {}

  std::shared_ptr<detail::DeleteBlock> block_;
  std::size_t pos_;  // at most the block's operation count
};

}  // namespace tessera::indexer
