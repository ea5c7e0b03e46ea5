// Opstamps: every change made through an index writer is numbered by one shared
// counter. A deletion removes only the documents added with a smaller opstamp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tessera::indexer {

using Opstamp = std::uint64_t;

// A shared counter holding the next opstamp; copies share it. A writer's counter
// starts just after the opstamp of the last commit (0 for a new index), and only
// counts up.
class Stamper {
 public:
  explicit Stamper(Opstamp first = 0) : next_(std::make_shared<std::atomic<Opstamp>>(first)) {}

  // The counter of a writer that starts on an index last committed at `committed`.
  // That opstamp already names the deletes applied by that commit and is the target
  // of merges of committed segments: an operation stamped with it would count as
  // committed there (dropped by one merge, published by another).
  static Stamper after_commit(Opstamp committed) { return Stamper(committed + 1); }

  // The next opstamp, taken by one sequentially consistent fetch-and-add.
  Opstamp stamp() const noexcept { return next_->fetch_add(1, std::memory_order_seq_cst); }
  // The opstamp the next `stamp` will give.
  Opstamp peek() const noexcept { return next_->load(std::memory_order_seq_cst); }

 private:
  std::shared_ptr<std::atomic<Opstamp>> next_;
};

}  // namespace tessera::indexer
