// A store-load fence split between a side that runs often and one that runs
// rarely.
//
// A thread that stores X and then loads Y, while another stores Y and then
// loads X, needs a full fence between the two on both sides, or both may load
// the old values. When one side runs on every hit of a cache and the other
// only when something is freed, the fence can be moved: the frequent side
// keeps only the compiler from reordering (light_fence), and the rare side
// makes every running thread of the process execute a full fence
// (heavy_fence), at the cost of a system call. Together they order as two
// full fences would.
//
// Where the system offers no such call, asymmetric_fences() is false and the
// frequent side must use a full fence of its own (a sequentially consistent
// store).
#pragma once

#include <atomic>

namespace tessera::core {

// Whether heavy_fence() is available; the same answer for the whole run.
bool asymmetric_fences();

// The frequent side's half: orders nothing on the processor by itself.
inline void light_fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// The rare side's half: every thread of the process that is running passes a
// full fence before this returns. Requires asymmetric_fences().
void heavy_fence();

}  // namespace tessera::core
