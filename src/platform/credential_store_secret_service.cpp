// The system credential store: the desktop's secret service, through the secret service
// module (src/platform/secret_service_module.h), loaded on the store's first call.
#include <string>

#include "src/platform/credential_store.h"
#include "src/platform/secret_service_module.h"

namespace trovia::platform {
namespace {

const std::expected<const SecretServiceCalls*, std::string>& secret_service_calls() {
  return program_module_calls<kSecretServiceModule, SecretServiceCalls>();
}

// The kind is Failed, so not_found() is false and a caller cannot mistake an unreachable service
// for an absent entry.
CredentialError unreachable(const std::string& why) {
  return CredentialError::failed("the secret service cannot be reached: " + why);
}

class SecretServiceStore final : public CredentialStore {
 public:
  CredentialResult<void> write(std::string_view target, std::string_view secret) override {
    const auto& calls = secret_service_calls();
    if (!calls) return std::unexpected(unreachable(calls.error()));
    return (*calls)->write(target, secret);
  }

  CredentialResult<std::string> read(std::string_view target) override {
    const auto& calls = secret_service_calls();
    if (!calls) return std::unexpected(unreachable(calls.error()));
    // The result has two layers: the outer one carries the error of a failed call, the inner one
    // is empty when the call worked but found no entry. The outer layer must be tested first,
    // since the inner one exists only on success.
    auto secret = (*calls)->read(target);
    if (!secret) return std::unexpected(std::move(secret.error()));
    if (!*secret) return std::unexpected(CredentialError::missing(target));
    return std::move(**secret);
  }

  CredentialResult<void> remove(std::string_view target) override {
    const auto& calls = secret_service_calls();
    if (!calls) return std::unexpected(unreachable(calls.error()));
    auto removed = (*calls)->remove(target);
    if (!removed) return std::unexpected(std::move(removed.error()));
    // A successful call that removed nothing becomes NotFound, as the CredentialStore interface
    // requires.
    if (!*removed) return std::unexpected(CredentialError::missing(target));
    return {};
  }
};

}  // namespace

// Each call makes a new object, which costs little because the class has no fields; the calls come
// from secret_service_calls().
std::shared_ptr<CredentialStore> system_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace trovia::platform
