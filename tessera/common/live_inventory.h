// LiveInventory: the list of the objects of one kind that someone still holds.
//
// `track` registers a value and returns a tracked handle on it; copies of the handle
// share the item. The item stays listed exactly as long as a handle exists: when the
// last one is released the item leaves the listing, the inventory's waiters are
// woken, and only then is the value destroyed. Each item keeps its inventory alive,
// so an inventory lives as long as its owner or any of its items.
//
//   LiveInventory<Plan> plans;
//   auto handle = plans.track(Plan{...});
//   for (const auto& live : plans.list_live()) use(*live);
//
// Concurrency: one mutex per inventory, held only while registering, releasing or
// copying the list, never across the caller's code; handles may be copied, used and
// released on any thread. Released items are dropped from the internal list lazily,
// once the list has grown to twice the live count.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tessera::common {

template <typename T>
class LiveInventory {
  struct State;
  struct Item {
    Item(T v, std::shared_ptr<State> s) : value(std::move(v)), state(std::move(s)) {}
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
    // Runs before the members are destroyed: the item leaves the count and the
    // waiters hear of it while the value still exists.
    ~Item() {
      {
        std::lock_guard lock(state->mutex);
        --state->live;
      }
      state->changed.notify_all();
    }
    T value;
    std::shared_ptr<State> state;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::weak_ptr<const Item>> items;  // in registration order; may hold released ones
    std::size_t live = 0;
  };

 public:
  // A shared handle on one tracked, immutable value.
  class Tracked {
   public:
    const T& operator*() const noexcept { return item_->value; }
    const T* operator->() const noexcept { return &item_->value; }
    const T& value() const noexcept { return item_->value; }
    // Whether both handles are on the very same registration.
    bool same_item(const Tracked& other) const noexcept { return item_ == other.item_; }
    // The inventory the item is registered in.
    LiveInventory inventory() const { return LiveInventory(item_->state); }

   private:
    friend class LiveInventory;
    explicit Tracked(std::shared_ptr<const Item> item) : item_(std::move(item)) {}
    std::shared_ptr<const Item> item_;
  };

  LiveInventory() : state_(std::make_shared<State>()) {}

  // Registers `value`; it is listed until its last handle is released.
  Tracked track(T value) const {
    auto item = std::make_shared<const Item>(std::move(value), state_);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->items.size() >= 2 * state_->live + 16) {
        std::erase_if(state_->items, [](const auto& weak) { return weak.expired(); });
      }
      state_->items.push_back(item);
      ++state_->live;
    }
    state_->changed.notify_all();
    return Tracked(std::move(item));
  }

  // New handles on every item alive now, in registration order.
  std::vector<Tracked> list_live() const {
    std::vector<Tracked> live;
    std::lock_guard lock(state_->mutex);
    live.reserve(state_->live);
    // A strong reference taken here is never the last one dropped under the lock:
    // they all leave in the returned list.
    for (const auto& weak : state_->items) {
      if (auto strong = weak.lock()) live.push_back(Tracked(std::move(strong)));
    }
    return live;
  }

  std::size_t num_live() const {
    std::lock_guard lock(state_->mutex);
    return state_->live;
  }

  // Blocks until `done(num_live())` holds; re-checked after each registration and release.
  void wait_until(const std::function<bool(std::size_t)>& done) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return done(state_->live); });
  }

  friend bool operator==(const LiveInventory& a, const LiveInventory& b) { return a.state_ == b.state_; }

 private:
  explicit LiveInventory(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tessera::common
