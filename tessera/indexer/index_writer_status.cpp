/*
 * Gives out copies of the receiving end until the first kill removes it, after which no worker can
 * start on this status.
 */
#include "tessera/indexer/index_writer_status.h"

namespace tessera::indexer {

namespace {
constexpr std::string_view kStatusPoisoned = "This lock should never be poisoned";
}

std::optional<AddBatchReceiver> IndexWriterStatus::receiver() const {
  auto guard = receiver_.read_or_abort(kStatusPoisoned);
  return *guard;
}

void IndexWriterStatus::kill() {
  is_alive_.store(false, std::memory_order_release);
  std::optional<AddBatchReceiver> removed;
  {
    auto guard = receiver_.lock_or_abort(kStatusPoisoned);
    // A second failing worker finds none here and changes nothing.
    removed = std::exchange(*guard, std::nullopt);
  }
  // `removed` is released here, outside the lock.
}

KillGuard::~KillGuard() {
  // Null after a disarm or a move, so moving a worker's state kills nothing.
  if (status_) status_->kill();
}

}  // namespace tessera::indexer
