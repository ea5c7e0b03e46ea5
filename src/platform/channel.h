// A first-in, first-out channel between threads: any number of senders, any
// number of receivers, optionally bounded.
//
// Closing ends the channel for both sides: a send returns false and a blocked
// sender wakes; receivers still get what was queued before, then nullopt, the
// "receive error" that tells them no sender is left.
//
// Concurrency: every operation may run on any thread at the same time; one
// mutex guards the queue and the closed mark.
//
//   auto ch = std::make_shared<Channel<Event>>();
//   ch->send(event);                         // producer
//   while (auto e = ch->recv()) handle(*e);  // consumer, until closed and drained
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

namespace trovia::platform {

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = std::numeric_limits<std::size_t>::max()) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues `value`, waiting while the channel is full; false when it is closed.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // The oldest value, waiting for one; nullopt once closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    return pop(lock);
  }

  // Like recv(), waiting at most `timeout`; nullopt also when the time ran out
  // (closed() tells the two apart).
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    not_empty_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
    return pop(lock);
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(mutex_);
    return pop(lock);
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    not_full_.notify_one();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_, not_full_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace trovia::platform
