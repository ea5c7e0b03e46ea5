/*
 * Holds secrets in a locked map, and puts a time limit on the calls of another store. The map
 * store takes its mutex in every operation, and write, read and remove test failure_ before the
 * map, so a set failure leaves the entries as they are. The time-limited store wraps each
 * operation in a closure and gives it to run, which executes it on a detached thread and takes the
 * result back through a promise and its future.
 */
#include "src/platform/credential_store.h"

#include <fmt/format.h>

#include <future>
#include <system_error>
#include <thread>

namespace trovia::platform {

CredentialError CredentialError::missing(std::string_view target) {
  return {CredentialErrorKind::NotFound, fmt::format("no credential named {}", target)};
}

CredentialResult<void> MemoryCredentialStore::write(std::string_view target, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (!failure_.empty()) return std::unexpected(CredentialError::failed(failure_));
  entries_.insert_or_assign(std::string(target), std::string(secret));
  return {};
}

CredentialResult<std::string> MemoryCredentialStore::read(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (!failure_.empty()) return std::unexpected(CredentialError::failed(failure_));
  // The map's std::less<> lets a string_view be looked up without building a std::string first.
  auto it = entries_.find(target);
  if (it == entries_.end()) return std::unexpected(CredentialError::missing(target));
  return it->second;
}

CredentialResult<void> MemoryCredentialStore::remove(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (!failure_.empty()) return std::unexpected(CredentialError::failed(failure_));
  auto it = entries_.find(target);
  if (it == entries_.end()) return std::unexpected(CredentialError::missing(target));
  entries_.erase(it);
  return {};
}

void MemoryCredentialStore::fail_with(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::size_t MemoryCredentialStore::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

template <typename T, typename Call>
CredentialResult<T> TimeLimitedCredentialStore::run(Call call) {
  // The promise lives in the thread's closure, the inner store through its
  // shared pointer: both outlive a caller that stopped waiting.
  std::promise<CredentialResult<T>> promise;
  // The future has to be taken before the promise is moved into the thread's closure.
  auto future = promise.get_future();
  try {
    std::thread([promise = std::move(promise), inner = inner_, call = std::move(call)]() mutable {
      promise.set_value(call(*inner));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(CredentialError::failed(fmt::format("cannot start the credential store call: {}", e.what())));
  }
  // A future that comes from a promise, unlike one from std::async, does not wait in its
  // destructor, so this return is not held up by the call still running.
  if (future.wait_for(limit_) != std::future_status::ready) {
    return std::unexpected(CredentialError::failed(
        fmt::format("the credential store did not answer within {} ms", limit_.count())));
  }
  return future.get();
}

CredentialResult<void> TimeLimitedCredentialStore::write(std::string_view target, std::string_view secret) {
  // The closure owns copies because the call may still run after the caller has timed out and
  // freed what the views point to.
  return run<void>([target = std::string(target), secret = std::string(secret)](CredentialStore& s) {
    return s.write(target, secret);
  });
}

CredentialResult<std::string> TimeLimitedCredentialStore::read(std::string_view target) {
  return run<std::string>([target = std::string(target)](CredentialStore& s) { return s.read(target); });
}

CredentialResult<void> TimeLimitedCredentialStore::remove(std::string_view target) {
  return run<void>([target = std::string(target)](CredentialStore& s) { return s.remove(target); });
}

}  // namespace trovia::platform
