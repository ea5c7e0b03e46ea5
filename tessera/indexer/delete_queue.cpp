/*
 * Hands a stream of delete operations to many independent cursors. push only appends to a pending
 * list under the queue lock. The first cursor to run off the newest block freezes that list into
 * an immutable block and links it behind its own, and the other cursors then follow the link. The
 * queue refers to its last block only weakly, so blocks live as long as cursors or earlier blocks
 * hold them.
 */
#include "tessera/indexer/delete_queue.h"

#include <utility>

namespace tessera::indexer {

namespace {
constexpr std::string_view kQueueLockPoisoned = "Failed to acquire write lock on delete queue writer";
constexpr std::string_view kBlockLockPoisoned = "Failed to acquire write lock in delete queue";
constexpr std::string_view kCursorLockPoisoned = "delete queue lock poisoned";

// Null means the link still holds the queue state, so the block was the newest when it was read.
std::shared_ptr<detail::DeleteBlock> following_block(const detail::BlockNext& next) {
  if (const auto* block = std::get_if<std::shared_ptr<detail::DeleteBlock>>(&next)) return *block;
  return nullptr;
}
}  // namespace

namespace detail {

// Takes the chain apart in a loop. Leaving it to the members' destructors would nest one call per
// block and could exhaust the stack on a long chain.
DeleteBlock::~DeleteBlock() {
  // Only a Closed link is followed: a closed block is never the queue's
  // `last_block` any more, so when this chain holds its only reference nobody
  // can take a new one meanwhile.
  auto* link = std::get_if<std::shared_ptr<DeleteBlock>>(&*next.lock_or_recover());
  if (link == nullptr) return;
  std::shared_ptr<DeleteBlock> successor = std::move(*link);
  // A count above 1 means a cursor or another holder still needs the block, and the rest of the
  // chain stays with it.
  while (successor && successor.use_count() == 1) {
    auto* after = std::get_if<std::shared_ptr<DeleteBlock>>(&*successor->next.lock_or_recover());
    std::shared_ptr<DeleteBlock> following = after ? std::move(*after) : nullptr;
    successor = std::move(following);
  }
}

}  // namespace detail

DeleteQueue::DeleteQueue() : state_(std::make_shared<detail::DeleteQueueState>()) {}

void DeleteQueue::push(DeleteOperation op) const {
  state_->inner.lock_or_abort(kQueueLockPoisoned)->pending.push_back(std::move(op));
}

// The cursor starts behind the last frozen block. Operations still pending, even those pushed
// before this call, will be returned by it.
DeleteCursor DeleteQueue::cursor() const {
  std::shared_ptr<detail::DeleteBlock> block = state_->inner.read_or_abort(kCursorLockPoisoned)->last_block.lock();
  if (!block) {
    auto inner = state_->inner.lock_or_abort(kCursorLockPoisoned);
    // Another thread may have installed a block between the two locks; using it keeps all cursors
    // on one chain.
    block = inner->last_block.lock();
    if (!block) {
      block = std::make_shared<detail::DeleteBlock>(std::make_shared<const std::vector<DeleteOperation>>(), state_);
      inner->last_block = block;
    }
  }
  const std::size_t end = block->operations->size();
  return DeleteCursor(std::move(block), end);
}

// Returns true with pos_ on a valid operation, or false when there is nothing to read yet; a later
// call tries again.
bool DeleteCursor::load_block() {
  if (pos_ < block_->operations->size()) return true;
  std::shared_ptr<detail::DeleteBlock> taken = following_block(*block_->next.read_or_abort(kBlockLockPoisoned));
  if (!taken) {
    auto next = block_->next.lock_or_abort(kBlockLockPoisoned);
    // Checked again under the write lock, since another cursor may have linked a successor
    // meanwhile. The std::get below relies on the link still holding the queue state.
    taken = following_block(*next);
    if (!taken) {
      // Still the newest block: freeze what is pending into its successor.
      std::shared_ptr<detail::DeleteQueueState> queue = std::get<std::shared_ptr<detail::DeleteQueueState>>(*next);
      {
        // The block's lock is taken first and the queue's second; code that needs both must keep
        // this order.
        auto inner = queue->inner.lock_or_abort(kQueueLockPoisoned);
        // No empty block is ever linked as a successor, which is why position 0 is valid after the
        // move below.
        if (inner->pending.empty()) return false;
        // Taking the list and emptying it under one lock puts each operation in exactly one block.
        auto ops = std::make_shared<const std::vector<DeleteOperation>>(std::exchange(inner->pending, {}));
        taken = std::make_shared<detail::DeleteBlock>(std::move(ops), queue);
        inner->last_block = taken;
      }
      *next = detail::BlockNext(taken);
    }
  }
  block_ = std::move(taken);
  pos_ = 0;
  return true;
}

// The pointer refers into the current block, so use it before the cursor moves on to another
// block.
const DeleteOperation* DeleteCursor::get() {
  if (!load_block()) return nullptr;
  return &(*block_->operations)[pos_];
}

void DeleteCursor::advance() {
  // Steps over the operation get() would return, even one in the next block; at the end of the
  // queue it does nothing.
  if (load_block()) ++pos_;
}

void DeleteCursor::skip_to(Opstamp target) {
  while (const DeleteOperation* op = get()) {
    // Stops at the first match without consuming it: with opstamps 3, 5, 8 and target 5, get()
    // then returns 5.
    if (op->opstamp >= target) return;
    advance();
  }
}

}  // namespace tessera::indexer
