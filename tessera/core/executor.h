// Runs one step over a list of items, on the calling thread or on a pool of named
// threads, and returns the step's values in item order.
//
//   auto executor = executor_single_thread();
//   auto values = executor_map(*executor, [](const Segment& s) -> Result<int> { ... }, segments);
//
// Single-thread mode runs the items one after another on the caller's thread and stops
// at the first error. Pool mode submits one task per item to threads that live as long
// as the executor; the first error to arrive wins, and an exception thrown by a step is
// rethrown on the caller once every task of the map has ended.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessera/core/error.h"

namespace tessera::core {

class Executor {
 public:
  Executor();  // single-thread mode
  ~Executor();  // ends and joins the pool's threads
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  bool is_single_thread() const { return pool_ == nullptr; }
  // Worker threads owned (0 in single-thread mode).
  std::size_t num_threads() const;

  // Pool mode: runs task(0) ... task(n - 1) on the pool and returns once every one has
  // ended, with the first exception a task threw (null if none). Must not be called
  // from one of this executor's own threads.
  std::exception_ptr run_scope(std::size_t n, const std::function<void(std::size_t)>& task) const;

  // Pool mode: queues `task` to run on one of the pool's threads and returns at once.
  // Tasks start in the order they were queued; a pool of one thread runs them one
  // after another. Tasks still queued when the executor is destroyed still run; a
  // task spawned once the pool is shutting down is dropped (destroyed on the caller's
  // thread) without running. A task must not throw (an escaping exception would end
  // its worker thread).
  void spawn(std::move_only_function<void()> task) const;
  // Whether the calling thread is one of this executor's own threads.
  bool is_own_thread() const;
  // Pool mode: lets the tasks queued so far run to their end, then ends the threads
  // and waits for them, as destroying the executor does; from then on `spawn` drops
  // its task without running it. Must not be called from one of the executor's own
  // threads. It may be called again, also from two threads at once: each call
  // returns once every thread has ended. An owner calls it when the tasks must be
  // over before it goes on (they use what it is about to release); otherwise a task
  // may hold the last handle and outlive every other user.
  void shut_down() const;

  struct Pool;

 private:
  friend Result<std::shared_ptr<Executor>> executor_thread_pool(std::size_t, std::string_view);
  explicit Executor(std::shared_ptr<Pool> pool);
  // Shared with the pool's workers, which may outlive the executor by the end of the
  // task that dropped its last handle.
  std::shared_ptr<Pool> pool_;
};

// The executor that runs every step on the caller's thread.
std::shared_ptr<Executor> executor_single_thread();

// A pool of `num_threads` threads named `prefix` followed by their index (0, 1, ...);
// InvalidArgument for 0 threads (a map on such a pool would never end); SystemError with
// the failure's text when a thread cannot be started.
Result<std::shared_ptr<Executor>> executor_thread_pool(std::size_t num_threads, std::string_view prefix);

// The step's values, one per item in item order, or the first error. The step takes an
// item and returns std::expected<R, E>; in pool mode it is called from several threads
// at once.
template <typename Item, typename Step>
auto executor_map(const Executor& executor, Step&& step, std::vector<Item> items)
    -> std::expected<std::vector<typename std::invoke_result_t<Step&, Item&&>::value_type>,
                     typename std::invoke_result_t<Step&, Item&&>::error_type> {
  using Outcome = std::invoke_result_t<Step&, Item&&>;
  using R = typename Outcome::value_type;
  using E = typename Outcome::error_type;
  std::vector<R> values;
  values.reserve(items.size());

  if (executor.is_single_thread()) {
    for (auto& item : items) {
      Outcome outcome = std::invoke(step, std::move(item));
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      values.push_back(std::move(*outcome));
    }
    return values;
  }

  if (items.empty()) return values;
  // Each task fills the slot of its position; the first error to arrive is kept.
  std::vector<std::optional<R>> slots(items.size());
  std::mutex first_error_mutex;
  std::optional<E> first_error;
  std::exception_ptr failure = executor.run_scope(items.size(), [&](std::size_t position) {
    Outcome outcome = std::invoke(step, std::move(items[position]));
    if (outcome) {
      slots[position].emplace(std::move(*outcome));
      return;
    }
    std::lock_guard lock(first_error_mutex);
    if (!first_error) first_error.emplace(std::move(outcome.error()));
  });
  if (failure) std::rethrow_exception(failure);
  if (first_error) return std::unexpected(std::move(*first_error));
  for (auto& slot : slots) values.push_back(std::move(*slot));
  return values;
}

}  // namespace tessera::core
