#include "tessera/core/executor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>

#include "tessera/core/check.h"
#include "tessera/core/threads.h"

namespace tessera::core {

// A fixed set of named worker threads taking tasks from one queue. Each worker holds a
// shared reference to the pool: a task may drop the executor's last handle, which stops
// the pool from that very worker, and the worker must still find the queue and the mutex
// when the task returns.
struct Executor::Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> queue;
  bool stopping = false;
  // Joining is serialised: a second stopper waits for the first to have joined every
  // worker, then finds none left to join.
  std::mutex joining;
  std::vector<JoinHandle<void>> workers;  // changed only under `joining` once started
  // The workers' ids, fixed once the pool is built: read without a lock while the
  // handles above are joined.
  std::vector<std::thread::id> worker_ids;

  void work() {
    for (;;) {
      std::move_only_function<void()> task;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return;  // stopping and drained
        task = std::move(queue.front());
        queue.pop_front();
      }
      task();
    }
  }

  void submit(std::move_only_function<void()> task) {
    {
      std::lock_guard lock(mutex);
      // Once stopping, the workers may all have ended: nothing would run the task.
      if (stopping) return;  // `task` is destroyed here, after the lock is released
      queue.push_back(std::move(task));
    }
    wake.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    std::lock_guard joiner(joining);
    for (auto& worker : workers) {
      // The last holder of the executor may be one of its own tasks: that worker goes on
      // with its own reference to the pool and ends once it sees `stopping`.
      if (worker.id() == std::this_thread::get_id()) {
        worker.detach();
      } else if (worker.joinable()) {
        (void)worker.join();
      }
    }
  }
};

Executor::Executor() = default;
Executor::Executor(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

Executor::~Executor() {
  if (pool_) pool_->stop();
}

void Executor::shut_down() const {
  TESSERA_CHECK(pool_ != nullptr, "shut_down needs an executor in pool mode");
  TESSERA_CHECK(!is_own_thread(), "an executor cannot be shut down from one of its own threads");
  pool_->stop();
}

std::size_t Executor::num_threads() const { return pool_ ? pool_->worker_ids.size() : 0; }

void Executor::spawn(std::move_only_function<void()> task) const {
  TESSERA_CHECK(pool_ != nullptr, "spawn needs an executor in pool mode");
  // The task may drop the executor's last handle before submit returns: this call
  // keeps the pool alive on its own.
  const std::shared_ptr<Pool> pool = pool_;
  pool->submit(std::move(task));
}

bool Executor::is_own_thread() const {
  if (!pool_) return false;
  const auto self = std::this_thread::get_id();
  return std::find(pool_->worker_ids.begin(), pool_->worker_ids.end(), self) != pool_->worker_ids.end();
}

std::exception_ptr Executor::run_scope(std::size_t n, const std::function<void(std::size_t)>& task) const {
  struct Scope {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t remaining = 0;
    std::exception_ptr failure;
  } scope;
  scope.remaining = n;

  // A task may drop the executor's last handle, and with it this object, while the
  // scope still submits and waits: only this copy of the pool is used from here on,
  // and it keeps the pool's mutex and condition variable alive until the scope ends.
  const std::shared_ptr<Pool> pool = pool_;
  for (std::size_t position = 0; position < n; ++position) {
    pool->submit([&scope, &task, position] {
      std::exception_ptr failure;
      try {
        task(position);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(scope.mutex);
      if (failure && !scope.failure) scope.failure = failure;
      if (--scope.remaining == 0) scope.done.notify_all();
    });
  }
  std::unique_lock lock(scope.mutex);
  scope.done.wait(lock, [&] { return scope.remaining == 0; });
  return scope.failure;
}

std::shared_ptr<Executor> executor_single_thread() { return std::make_shared<Executor>(); }

Result<std::shared_ptr<Executor>> executor_thread_pool(std::size_t num_threads, std::string_view prefix) {
  if (num_threads == 0) {
    return std::unexpected(TesseraError::invalid_argument("A thread pool needs at least one thread"));
  }
  auto pool = std::make_shared<Executor::Pool>();
  auto executor = std::shared_ptr<Executor>(new Executor(pool));
  for (std::size_t i = 0; i < num_threads; ++i) {
    auto worker = spawn_named(std::string(prefix) + std::to_string(i), [pool] { pool->work(); });
    if (!worker) {
      return std::unexpected(TesseraError::system_error(worker.error().message()));
    }
    pool->worker_ids.push_back(worker->id());
    pool->workers.push_back(std::move(*worker));
  }
  return executor;
}

}  // namespace tessera::core
