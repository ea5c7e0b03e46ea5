// Named engine threads.
//
// Every thread the engine starts carries a logical name ("thread-tessera-meta-file-watcher",
// "thrd-tessera-index0", ...). Linux accepts at most 15 bytes of thread name, so the
// operating system gets a shortened form (os_thread_name) while the full logical name is
// kept in a thread-local and in a process-wide table of live named threads, which
// diagnostics and tests read.
//
//   auto handle = spawn_named("thrd-tessera-index0", [] { return work(); });
//   if (!handle) ...                 // the OS refused to start the thread (an error_code)
//   auto outcome = handle->join();   // std::expected<T, std::exception_ptr>
//
// A body that ends with an exception does not terminate the program: the exception is
// kept and handed to whoever joins; a detached thread drops it.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessera::core {

// The threads the engine starts, by logical name.
inline constexpr std::string_view kIndexWorkerThreadPrefix = "thrd-tessera-index";  // + worker number
inline constexpr std::string_view kMetaFileWatcherThread = "thread-tessera-meta-file-watcher";
inline constexpr std::string_view kWatchCallbacksThread = "watch-callbacks";
inline constexpr std::string_view kWarmGcThread = "tessera-warm-gc";
inline constexpr std::string_view kWarmThreadPrefix = "tessera-warm-";  // + index in the pool

// The longest thread name the operating system keeps, in bytes.
inline constexpr std::size_t kOsThreadNameMax = 15;

// The name handed to the operating system: the logical name when it fits, otherwise its
// head and tail joined by '~' ("thread-~watcher", "thrd-te~-index0"), so numbered
// threads stay told apart. Never cuts a UTF-8 sequence.
std::string os_thread_name(std::string_view logical);

// Logical name of the calling thread; empty for threads not started by spawn_named.
const std::string& current_thread_name();

// Logical names of the named threads running now (in no particular order).
std::vector<std::string> live_thread_names();
// How many running named threads carry exactly this logical name.
std::size_t live_thread_count(std::string_view name);

namespace detail {
// Starts a thread running `body` under `name`; `body` must not throw.
std::expected<std::thread, std::error_code> start_named_thread(std::string name, std::move_only_function<void()> body);

template <typename T>
struct ThreadOutcome {
  std::optional<std::expected<T, std::exception_ptr>> outcome;
};
}  // namespace detail

// Owns a started thread. Dropping a handle without join detaches the thread.
template <typename T>
class JoinHandle {
 public:
  JoinHandle(std::thread thread, std::shared_ptr<detail::ThreadOutcome<T>> outcome)
      : thread_(std::move(thread)), outcome_(std::move(outcome)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      if (thread_.joinable()) thread_.detach();
      thread_ = std::move(other.thread_);
      outcome_ = std::move(other.outcome_);
    }
    return *this;
  }
  ~JoinHandle() {
    if (thread_.joinable()) thread_.detach();
  }

  // Waits for the thread to end; its return value, or the exception it ended with.
  std::expected<T, std::exception_ptr> join() {
    thread_.join();
    return std::move(*outcome_->outcome);
  }
  void detach() { thread_.detach(); }
  bool joinable() const { return thread_.joinable(); }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::thread thread_;
  std::shared_ptr<detail::ThreadOutcome<T>> outcome_;
};

// Starts a named thread with the platform's default stack size. A start failure is the
// operating system's error.
template <typename F>
auto spawn_named(std::string name, F body) -> std::expected<JoinHandle<std::invoke_result_t<F&>>, std::error_code> {
  using T = std::invoke_result_t<F&>;
  auto outcome = std::make_shared<detail::ThreadOutcome<T>>();
  auto run = [outcome, body = std::move(body)]() mutable noexcept {
    try {
      if constexpr (std::is_void_v<T>) {
        body();
        outcome->outcome.emplace();
      } else {
        outcome->outcome.emplace(body());
      }
    } catch (...) {
      outcome->outcome.emplace(std::unexpected(std::current_exception()));
    }
  };
  auto thread = detail::start_named_thread(std::move(name), std::move(run));
  if (!thread) return std::unexpected(thread.error());
  return JoinHandle<T>(std::move(*thread), std::move(outcome));
}

// Starts a named thread that nobody joins.
template <typename F>
std::expected<void, std::error_code> spawn_detached(std::string name, F body) {
  auto handle = spawn_named(std::move(name), std::move(body));
  if (!handle) return std::unexpected(handle.error());
  handle->detach();
  return {};
}

}  // namespace tessera::core
