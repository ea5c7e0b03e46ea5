// What an index writer needs before it is built: the index's writer lock and a
// per-thread memory budget it can work with.
//
//   acquire_index_writer(index, num_threads, overall_budget)
//     1. takes ".tessera-writer.lock" without waiting: anyone else holding it,
//        another writer of this process or another process, fails the call at
//        once with LockFailure (the directory's LockError and
//        INDEX_WRITER_LOCK_MESSAGE);
//     2. refuses 0 threads (InvalidArgument);
//     3. splits the budget evenly (integer division, the remainder unused);
//     4. checks the per-thread budget (check_per_thread_budget).
//   A failure after step 1 releases the lock before returning.
//
// The lock is taken before the budget is looked at, so a caller that gets the
// lock error learns nothing about its budget. The lock file itself stays in
// the folder after release (lock files are never deleted); a later acquisition
// simply locks it again.
//
// Any thread may call these; mutual exclusion rests on the OS lock on the file.
#pragma once

#include <cstddef>

#include "tessera/core/error.h"
#include "tessera/directory/directory.h"
#include "tessera/index/index.h"

namespace tessera::indexer {

inline constexpr std::size_t MEMORY_BUDGET_NUM_BYTES_MIN = 3'000'000;
inline constexpr std::size_t MEMORY_BUDGET_NUM_BYTES_MAX = 4'293'967'295;

// The writer lock, held, with the settings it was granted for. The index
// writer keeps `lock` for its whole life.
struct IndexWriterAcquisition {
  directory::DirectoryLock lock;
  std::size_t num_threads = 0;
  std::size_t per_thread_budget = 0;
};

// InvalidArgument "The memory arena in bytes per thread needs to be at least
// 3000000." below the minimum, "The memory arena in bytes per thread cannot
// exceed 4293967295" above the maximum.
Result<void> check_per_thread_budget(std::size_t per_thread_budget);

// Takes the writer lock of `index` and checks the budget, in that order.
Result<IndexWriterAcquisition> acquire_index_writer(const index::Index& index, std::size_t num_threads,
                                                    std::size_t overall_budget);

}  // namespace tessera::indexer
