// A lock that remembers that a holder failed while holding it.
//
// C++ mutexes do not poison. Several registries must, though: a holder that leaves
// its critical section by an exception may have left the guarded value half
// changed, and later users either stop the program with a fixed message or, where
// that is the documented recovery, knowingly go on with the inner value.
//
//   PoisonLock<std::vector<int>> names;
//   auto guard = names.lock();              // std::expected<Guard, PoisonError>
//   auto guard = names.lock_or_recover();   // always a guard, poisoned or not
//   auto& v = names.lock_or_abort("Managed file lock poisoned");
//
// A guard marks the lock poisoned when it is destroyed during stack unwinding
// caused by an exception thrown after the guard was made.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "tessera/core/check.h"

namespace tessera::core {

struct PoisonError {};

template <typename T>
class PoisonLock {
 public:
  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  template <typename Lock, typename Ref>
  class BasicGuard {
   public:
    BasicGuard(PoisonLock& owner, Lock lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    BasicGuard(BasicGuard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    BasicGuard& operator=(BasicGuard&&) = delete;
    ~BasicGuard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    Ref& operator*() const { return owner_->value_; }
    Ref* operator->() const { return &owner_->value_; }
    // Whether the lock was already poisoned when this guard took it.
    bool was_poisoned() const { return owner_->poisoned_.load(); }

   private:
    PoisonLock* owner_;
    Lock lock_;
    int exceptions_;
  };
  using Guard = BasicGuard<std::unique_lock<std::shared_mutex>, T>;
  using ReadGuard = BasicGuard<std::shared_lock<std::shared_mutex>, const T>;

  // Exclusive access, or PoisonError when a holder failed earlier.
  std::expected<Guard, PoisonError> lock() {
    Guard g(*this, std::unique_lock(mutex_));
    if (poisoned_.load()) return std::unexpected(PoisonError{});
    return g;
  }
  // Shared access, or PoisonError when a holder failed earlier.
  std::expected<ReadGuard, PoisonError> read() {
    ReadGuard g(*this, std::shared_lock(mutex_));
    if (poisoned_.load()) return std::unexpected(PoisonError{});
    return g;
  }
  // Exclusive access whether or not the lock is poisoned.
  Guard lock_or_recover() { return Guard(*this, std::unique_lock(mutex_)); }
  ReadGuard read_or_recover() { return ReadGuard(*this, std::shared_lock(mutex_)); }
  // Exclusive or shared access; a poisoned lock stops the program with `message`.
  Guard lock_or_abort(std::string_view message) {
    auto g = lock();
    if (!g) abort_with(message);
    return std::move(*g);
  }
  ReadGuard read_or_abort(std::string_view message) {
    auto g = read();
    if (!g) abort_with(message);
    return std::move(*g);
  }

  bool is_poisoned() const { return poisoned_.load(); }
  void clear_poison() { poisoned_.store(false); }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace tessera::core
