/*
 * Implements the rare side of the split fence with Linux's membarrier call. asymmetric_fences must
 * come first, because it makes the registration the expedited command needs; elsewhere it returns
 * false.
 */
#include "tessera/core/asymmetric_fence.h"

#include "tessera/core/check.h"

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tessera::core {

namespace {

#if defined(__linux__)
long membarrier(int command) { return syscall(__NR_membarrier, command, 0, 0); }
#endif

bool register_heavy_fence() {
#if defined(__linux__)
  // Fails on kernels before 4.14 and where system calls are filtered.
  return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
#else
  return false;
#endif
}

}  // namespace

bool asymmetric_fences() {
  // The static registers on the first call, once even if threads race here, and keeps the answer.
  static const bool available = register_heavy_fence();
  return available;
}

void heavy_fence() {
#if defined(__linux__)
  const long done = membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
  TESSERA_CHECK(done == 0, "process-wide memory barrier failed after it was registered");
#else
  core::abort_with("no process-wide memory barrier on this system");
#endif
}

}  // namespace tessera::core
