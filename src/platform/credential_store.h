// The current user's credential store: generic secrets found by a target name
// such as "com.trovia/auth_token".
//
// One seam, three implementations:
//   - system_credential_store(): the desktop's secret service through libsecret
//     (credential_store_libsecret.cpp);
//   - MemoryCredentialStore: a map in memory, for tests;
//   - TimeLimitedCredentialStore: runs another store's calls on a thread of their
//     own and gives up waiting after a limit, so a keyring that waits for an
//     unlock prompt cannot hold its caller forever.
// There is no file fallback: when the store cannot be reached, the caller gets
// the failure.
//
// "No entry under this target" is its own kind, told apart from every other
// failure: removing an absent entry is a NotFound error, which callers that only
// want the entry gone treat as done.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <string_view>

namespace trovia::platform {

enum class CredentialErrorKind { NotFound, Failed };

class CredentialError {
 public:
  CredentialError(CredentialErrorKind kind, std::string message) : kind(kind), message_(std::move(message)) {}

  CredentialErrorKind kind;

  // A sentence for the user; never holds the secret.
  const std::string& message() const { return message_; }
  bool not_found() const { return kind == CredentialErrorKind::NotFound; }
  static CredentialError missing(std::string_view target);
  static CredentialError failed(std::string message) { return {CredentialErrorKind::Failed, std::move(message)}; }

 private:
  std::string message_;
};

template <typename T>
using CredentialResult = std::expected<T, CredentialError>;

// Implementations are safe to call from several threads at once.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Creates or replaces the entry. The secret is kept byte for byte.
  virtual CredentialResult<void> write(std::string_view target, std::string_view secret) = 0;
  virtual CredentialResult<std::string> read(std::string_view target) = 0;
  virtual CredentialResult<void> remove(std::string_view target) = 0;
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  CredentialResult<void> write(std::string_view target, std::string_view secret) override;
  CredentialResult<std::string> read(std::string_view target) override;
  CredentialResult<void> remove(std::string_view target) override;

  // Every call fails with `message` until set back to empty (for tests of the
  // callers' failure paths).
  void fail_with(std::string message);
  std::size_t size();

 private:
  std::mutex mutex_;  // guards entries_ and failure_
  std::map<std::string, std::string, std::less<>> entries_;
  std::string failure_;
};

class TimeLimitedCredentialStore final : public CredentialStore {
 public:
  TimeLimitedCredentialStore(std::shared_ptr<CredentialStore> inner, std::chrono::milliseconds limit)
      : inner_(std::move(inner)), limit_(limit) {}

  // A call that has not ended after the limit is left running on its detached
  // thread (which keeps the inner store alive) and fails here with a text naming
  // the limit. A write that ends later still takes effect.
  CredentialResult<void> write(std::string_view target, std::string_view secret) override;
  CredentialResult<std::string> read(std::string_view target) override;
  CredentialResult<void> remove(std::string_view target) override;

 private:
  template <typename T, typename Call>
  CredentialResult<T> run(Call call);

  std::shared_ptr<CredentialStore> inner_;
  std::chrono::milliseconds limit_;
};

// The desktop's secret service (libsecret), reached over the session bus.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace trovia::platform
