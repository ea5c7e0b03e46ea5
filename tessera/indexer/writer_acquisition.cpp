/*
 * Grants the right to write to an index, as a held lock bundled with a thread count and a memory
 * share that passed its checks.
 */
#include "tessera/indexer/writer_acquisition.h"

#include <fmt/format.h>

namespace tessera::indexer {

// Both limits are themselves accepted: 3,000,000 passes and 2,999,999 is refused.
Result<void> check_per_thread_budget(std::size_t per_thread_budget) {
  if (per_thread_budget < MEMORY_BUDGET_NUM_BYTES_MIN) {
    return std::unexpected(TesseraError::invalid_argument(
        fmt::format("The memory arena in bytes per thread needs to be at least {}.", MEMORY_BUDGET_NUM_BYTES_MIN)));
  }
  if (per_thread_budget > MEMORY_BUDGET_NUM_BYTES_MAX) {
    return std::unexpected(TesseraError::invalid_argument(
        fmt::format("The memory arena in bytes per thread cannot exceed {}", MEMORY_BUDGET_NUM_BYTES_MAX)));
  }
  return {};
}

Result<IndexWriterAcquisition> acquire_index_writer(const index::Index& index, std::size_t num_threads,
                                                    std::size_t overall_budget) {
  auto lock = index.directory().acquire_lock(directory::index_writer_lock());
  if (!lock) return std::unexpected(TesseraError::index_writer_lock_failure(std::move(lock).error()));
  // From here every return drops `lock`, which releases it.
  if (num_threads == 0) {
    return std::unexpected(TesseraError::invalid_argument("The number of indexing threads must be at least 1."));
  }
  // The zero test has to come first, since integer division by zero is undefined. A budget of
  // 10,000,000 gives three threads 3,333,333 each and passes; four threads would get 2,500,000 and
  // fail.
  const std::size_t per_thread_budget = overall_budget / num_threads;
  TESSERA_TRY_VOID(check_per_thread_budget(per_thread_budget));
  // Moving the lock into the result keeps it held after this function returns.
  return IndexWriterAcquisition{std::move(*lock), num_threads, per_thread_budget};
}

}  // namespace tessera::indexer
