// Waiting in a test for what another thread or process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace tessera::testing {

// Calls `holds` every few milliseconds until it returns true (then true) or until
// `timeout` has passed (then false, after one last call at the deadline). The
// default is generous on purpose: a passing test returns as soon as the condition
// holds, and a loaded machine or a sanitizer build may be many times slower.
template <typename Predicate>
bool eventually(Predicate&& holds, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return holds();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tessera::testing
