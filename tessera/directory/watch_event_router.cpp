/*
 * Subscribing and broadcasting meet in the router's list, which both change under its exclusive
 * lock. A broadcast turns the weak entries that are still alive into strong references, releases
 * the mutex, and only then hands them to a detached thread. Callbacks therefore run without the
 * lock, and one that subscribes to the same router does not deadlock on this broadcast.
 */
#include "tessera/directory/watch_event_router.h"

#include <mutex>
#include <string>
#include <system_error>

#include "tessera/core/error.h"
#include "tessera/core/threads.h"
#include "tessera/log/log.h"

namespace tessera::directory {

namespace {
constexpr const char* kRouterTarget = "tessera::directory::watch_event_router";
}

WatchHandle watch_router_subscribe(WatchEventRouter& router, WatchCallback callback) {
  auto cell = std::make_shared<const WatchCallback>(std::move(callback));
  {
    std::unique_lock lock(router.mutex_);
    router.cells_.push_back(cell);
  }
  return WatchHandle(std::move(cell));
}

std::future<void> watch_router_broadcast(WatchEventRouter& router) {
  std::vector<std::shared_ptr<const WatchCallback>> calls;
  {
    std::unique_lock lock(router.mutex_);
    auto& cells = router.cells_;
    std::size_t i = 0;
    while (i < cells.size()) {
      if (auto callback = cells[i].lock()) {
        // The strong reference keeps the callback alive until the thread has called it, so a
        // handle released after this point does not prevent that one last call.
        calls.push_back(std::move(callback));
        ++i;
      } else {
        // Swap-remove: the last entry takes the dead one's place and is examined next.
        cells[i] = std::move(cells.back());
        cells.pop_back();
      }
    }
  }

  std::promise<void> done;
  std::future<void> completion = done.get_future();
  if (calls.empty()) {
    done.set_value();
    return completion;
  }
  auto started = core::spawn_detached(std::string(core::kWatchCallbacksThread),
                                      [calls = std::move(calls), done = std::move(done)]() mutable {
                                        // A callback that throws ends the run here; `done`
                                        // is then dropped unset, which abandons the completion.
                                        for (auto& callback : calls) (*callback)();
                                        // Drops the references before the future becomes ready, so
                                        // whoever waits on it does not find callbacks still held
                                        // by this run.
                                        calls.clear();
                                        done.set_value();
                                      });
  if (!started) {
    LOG_ERROR(kRouterTarget, "Failed to spawn thread to call watch callbacks. Cause: {}",
              IoError::from_errno(started.error().value()).debug());
  }
  return completion;
}

}  // namespace tessera::directory
