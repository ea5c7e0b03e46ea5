// A figure measured beside its baseline in the same run: both are timed once
// in every iteration, one after the other, so that the noise of a shared
// machine falls on both alike, and the medians and their ratio are reported
// as the counters figure_ns, baseline_ns and ratio.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

namespace trovia_bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// `figure` and `baseline` each run one measurement and return its ns per unit.
template <typename Figure, typename Baseline>
void run_paired(benchmark::State& state, Figure figure, Baseline baseline) {
  std::vector<double> figure_ns, baseline_ns;
  for (auto _ : state) {
    figure_ns.push_back(figure());
    baseline_ns.push_back(baseline());
  }
  const double f = median(figure_ns);
  const double b = median(baseline_ns);
  state.counters["figure_ns"] = f;
  state.counters["baseline_ns"] = b;
  state.counters["ratio"] = b > 0 ? f / b : 0;
}

}  // namespace trovia_bench
