// Subscriptions to changes of a watched file, and their broadcast.
//
// A subscriber's callback lives in a shared cell; its WatchHandle holds the only strong
// reference and the router only weak ones, so a subscription ends when the last copy
// of its handle is released and nothing else unsubscribes. A broadcast collects the
// live callbacks, drops the dead entries, and calls the callbacks one after another on
// a short-lived "watch-callbacks" thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace tessera::directory {

// A thread-safe callable without arguments or result.
using WatchCallback = std::function<void()>;

// Keeps one subscription alive while any copy of it exists.
class WatchHandle {
 public:
  WatchHandle() = default;  // subscribes to nothing
  explicit WatchHandle(std::shared_ptr<const WatchCallback> cell) : cell_(std::move(cell)) {}

  bool is_empty() const { return cell_ == nullptr; }

 private:
  std::shared_ptr<const WatchCallback> cell_;
};

// Weak references to the cells of the registered callbacks, in registration order
// except where broadcasts have moved entries into the places of dead ones.
class WatchEventRouter {
 public:
  WatchEventRouter() = default;
  WatchEventRouter(const WatchEventRouter&) = delete;
  WatchEventRouter& operator=(const WatchEventRouter&) = delete;

 private:
  friend WatchHandle watch_router_subscribe(WatchEventRouter& router, WatchCallback callback);
  friend std::future<void> watch_router_broadcast(WatchEventRouter& router);

  std::shared_mutex mutex_;
  std::vector<std::weak_ptr<const WatchCallback>> cells_;
};

// Registers a callback; it stays registered while the returned handle (or a copy) lives.
WatchHandle watch_router_subscribe(WatchEventRouter& router, WatchCallback callback);

// Calls every live callback, in list order, on a new detached "watch-callbacks" thread,
// removing dead entries by moving the last entry into their place. The future is ready
// when the callbacks have run; it is abandoned (broken promise, which also ends a wait)
// when a callback throws or the thread cannot be started. With no live callback it is
// ready at once and no thread starts.
std::future<void> watch_router_broadcast(WatchEventRouter& router);

}  // namespace tessera::directory
