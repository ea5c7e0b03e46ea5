/*
 * Defines the process-wide reindexing flag, which starts out true.
 */
#include "src/idx_store/mod/index_store.h"

namespace trovia::idx_store {

std::atomic<bool> REINDEXING{true};

}  // namespace trovia::idx_store
