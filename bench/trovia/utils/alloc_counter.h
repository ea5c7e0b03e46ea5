// Counts heap allocations of this process, so that a benchmark can report how
// many an operation makes.
#pragma once

#include <atomic>
#include <cstdint>

namespace trovia::bench {

extern std::atomic<std::uint64_t> allocations;

}  // namespace trovia::bench
