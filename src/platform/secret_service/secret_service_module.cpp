// The credential store's calls on the freedesktop secret service, through libsecret: the
// secret service module (src/platform/secret_service_module.h).
//
// Every entry is one item of the default collection under the schema
// "com.trovia.Credential" with the single attribute target = the entry's name
// ("com.trovia/auth_token"); its label is the same name, so a keyring browser
// shows which program owns it. Secrets are stored as binary values, so a token
// holding any byte comes back unchanged.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <string>

#include "src/platform/secret_service_module.h"

namespace trovia::platform {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.trovia.Credential",
      SECRET_SCHEMA_NONE,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes over a GError and turns it into a failure text.
CredentialError take_error(GError* error, std::string_view action) {
  std::string text = fmt::format("the secret service could not {}: {}", action,
                                 error != nullptr && error->message != nullptr ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  return CredentialError::failed(std::move(text));
}

CredentialResult<void> write_secret(std::string_view target, std::string_view secret) {
  const std::string name(target);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                            name.c_str(), value, nullptr, &error, "target",
                                                            name.c_str(), nullptr);
  secret_value_unref(value);
  if (!stored) return std::unexpected(take_error(error, "store the credential"));
  return {};
}

CredentialResult<std::optional<std::string>> read_secret(std::string_view target) {
  const std::string name(target);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "target", name.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error, "read the credential"));
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(value);
  return secret;
}

CredentialResult<bool> remove_secret(std::string_view target) {
  const std::string name(target);
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(credential_schema(), nullptr, &error, "target", name.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error, "delete the credential"));
  return removed != FALSE;
}

}  // namespace
}  // namespace trovia::platform

TROVIA_PROGRAM_MODULE_SYMBOLS(trovia_secrets, trovia::platform::SecretServiceCalls, trovia::platform::write_secret,
                              trovia::platform::read_secret, trovia::platform::remove_secret)
