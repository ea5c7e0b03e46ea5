// Pinning a benchmark's measuring thread to one core, so that the figures it
// compares run on the same core, one after the other.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <vector>

namespace trovia_bench {

// Pins the calling thread (and so the threads it starts afterwards) to the
// first core of the process's mask; gives the others, e.g. for a load. The
// mask is read once, before the first pinning narrows it.
inline std::vector<int> pin_to_first_core() {
  static const std::vector<int> cpus = [] {
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
  }();
  if (cpus.empty()) return {};
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpus.front(), &one);
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  return {cpus.begin() + 1, cpus.end()};
}

}  // namespace trovia_bench
