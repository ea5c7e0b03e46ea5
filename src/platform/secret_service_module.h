// The secret service module, "trovia-secrets.so" beside the program: the credential
// store's calls on the desktop's secret service through libsecret, which (with GLib and
// the libraries libsecret pulls in) only this module links, so that a start which never
// reads an account token never maps them. The program loads it on the first call of the
// system credential store (src/platform/credential_store.h), through the checked loader
// (src/platform/program_module.h).
//
// The module uses nothing of the program: what crosses is the table below, of types
// defined in headers alone.
//
//   trovia_secrets_build   const char[]: the build the module belongs to
//   trovia_secrets_calls   const SecretServiceCalls: its calls
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/platform/credential_store.h"
#include "src/platform/program_module.h"

namespace trovia::platform {

struct SecretServiceCalls {
  // Creates or replaces the entry of `target`.
  CredentialResult<void> (*write)(std::string_view target, std::string_view secret);
  // The entry's secret; nullopt when there is no entry of `target`.
  CredentialResult<std::optional<std::string>> (*read)(std::string_view target);
  // Whether there was an entry of `target` to delete.
  CredentialResult<bool> (*remove)(std::string_view target);
};

inline constexpr ProgramModule kSecretServiceModule{"trovia-secrets.so", "secret service module",
                                                    "trovia_secrets_build", "trovia_secrets_calls"};

}  // namespace trovia::platform
