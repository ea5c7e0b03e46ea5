// The nearest-rank percentile of timings, as the engine's benchmark command
// reports it and the benchmarks that stand for its figures print it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace trovia_bench {

// The p-th percentile (0 < p <= 100) of `sorted`, ascending: the value at
// rank ceil(p / 100 * n); 0 for no values.
inline double nearest_rank(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace trovia_bench
