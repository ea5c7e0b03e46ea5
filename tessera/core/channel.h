// Channels between threads.
//
// `bounded_channel<T>(capacity)`: a multi-producer, multi-consumer queue of at most
// `capacity` values. Sender and Receiver handles may be copied (each copy counts);
// a send blocks while the queue is full and fails, giving the value back, once every
// receiver is gone; a receive blocks while the queue is empty and gives nothing once
// it is empty and every sender is gone. Values come out in the order they went in.
//
// `oneshot<T>()`: one value from one task to one waiting receiver. Dropping the
// sender without sending completes the channel empty, so a receiver never waits for
// a task that ended without a result.
//
// Concurrency: every handle may be used from any thread; each channel has one mutex,
// held only to move a value in or out. A side is woken only when it waits: a send
// wakes one waiting receiver; a sender waiting on a full queue is woken once the
// queue has drained to half its capacity (a queue of one or two, as soon as it has
// room), so that a receiver working through a full queue does not wake the sender
// for every value it takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessera::core {

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity);
template <typename T>
class OneshotSender;
template <typename T>
class OneshotReceiver;
template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

namespace detail {
template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  // Threads blocked in not_empty and not_full, under `mutex`.
  std::size_t waiting_receivers = 0;
  std::size_t waiting_senders = 0;

  // Takes the front value, with `lock` held on `mutex`, and releases the lock;
  // wakes a waiting sender once the queue is down to half its capacity.
  T pop(std::unique_lock<std::mutex>& lock) {
    T value = std::move(queue.front());
    queue.pop_front();
    const bool wake = waiting_senders > 0 && queue.size() <= capacity / 2;
    lock.unlock();
    if (wake) not_full.notify_one();
    return value;
  }

  // Waits on `cv` until `ready`, counted in `waiting`.
  template <typename Ready>
  static void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::size_t& waiting,
                   Ready ready) {
    if (ready()) return;
    ++waiting;
    cv.wait(lock, ready);
    --waiting;
  }
};

// One counted end of a channel: copies count, a moved-from handle counts no more.
// When the last sender (or receiver) leaves, the other side's waiters wake up.
template <typename T, bool kIsSender>
class ChannelEnd {
 public:
  ChannelEnd(const ChannelEnd& other) : state_(other.state_) { attach(); }
  ChannelEnd(ChannelEnd&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelEnd& operator=(ChannelEnd other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelEnd() { detach(); }

 protected:
  explicit ChannelEnd(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  std::shared_ptr<ChannelState<T>> state_;

 private:
  std::size_t& count() { return kIsSender ? state_->senders : state_->receivers; }
  void attach() {
    std::lock_guard lock(state_->mutex);
    ++count();
  }
  void detach() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --count() == 0;
    }
    if (last) (kIsSender ? state_->not_empty : state_->not_full).notify_all();
  }
};
}  // namespace detail

template <typename T>
class Sender : public detail::ChannelEnd<T, true> {
 public:
  // Queues the value, waiting for room; gives it back when no receiver is left.
  std::expected<void, T> send(T value) const {
    auto& state = *this->state_;
    std::unique_lock lock(state.mutex);
    state.wait(state.not_full, lock, state.waiting_senders,
               [&] { return state.receivers == 0 || state.queue.size() < state.capacity; });
    if (state.receivers == 0) return std::unexpected(std::move(value));
    state.queue.push_back(std::move(value));
    const bool wake = state.waiting_receivers > 0;
    lock.unlock();
    if (wake) state.not_empty.notify_one();
    return {};
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t);
  using detail::ChannelEnd<T, true>::ChannelEnd;
};

template <typename T>
class Receiver : public detail::ChannelEnd<T, false> {
 public:
  // The next value, waiting for one; none once the queue is empty and no sender is left.
  std::optional<T> recv() const { return take(true); }
  // The next value if one is queued now, without waiting.
  std::optional<T> try_recv() const { return take(false); }
  // The next value, waiting at most `timeout`; none when the time ran out or
  // the queue is empty and no sender is left (disconnected() tells which).
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) const {
    auto& state = *this->state_;
    std::unique_lock lock(state.mutex);
    auto ready = [&] { return !state.queue.empty() || state.senders == 0; };
    if (!ready()) {
      ++state.waiting_receivers;
      state.not_empty.wait_for(lock, timeout, ready);
      --state.waiting_receivers;
    }
    if (state.queue.empty()) return std::nullopt;
    return state.pop(lock);
  }
  // Whether every sender is gone.
  bool disconnected() const {
    std::lock_guard lock(this->state_->mutex);
    return this->state_->senders == 0;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t);
  using detail::ChannelEnd<T, false>::ChannelEnd;

  std::optional<T> take(bool wait) const {
    auto& state = *this->state_;
    std::unique_lock lock(state.mutex);
    if (wait) {
      state.wait(state.not_empty, lock, state.waiting_receivers,
                 [&] { return !state.queue.empty() || state.senders == 0; });
    }
    if (state.queue.empty()) return std::nullopt;
    return state.pop(lock);
  }
};

// A channel holding at most `capacity` (at least 1) values.
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

namespace detail {
template <typename T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<T> value;
  bool completed = false;
};
}  // namespace detail

template <typename T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) = delete;
  OneshotSender(const OneshotSender&) = delete;
  ~OneshotSender() { complete(std::nullopt); }

  // Hands the value to the receiver; later sends are ignored.
  void send(T value) { complete(std::move(value)); }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  void complete(std::optional<T> value) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->completed) return;
      state_->value = std::move(value);
      state_->completed = true;
    }
    state_->done.notify_all();
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
 public:
  // Waits for the sender: its value, or none when it was dropped without one.
  std::optional<T> recv() && {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->completed; });
    return std::move(state_->value);
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace tessera::core
