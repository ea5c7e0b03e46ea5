#include "src/ui/token_commands.h"

#include <optional>

#include "src/utils/paths.h"
#include "tessera/log/log.h"

namespace trovia::ui {

namespace json = tessera::json;
using user_setting::UserSetting;

static_assert(kAuthTokenCredential.starts_with(utils::kAppIdentifier));

namespace {

const std::string kAuthTokenKey = "auth_token";
const std::string kRefreshTokenKey = "refresh_token";

// Runs `change` on the settings under the write lock and the file's lock,
// after they took in what the file holds now; false when the lock is poisoned
// (nothing is run then).
template <typename Change>
bool with_settings(CommandEnv& env, Change change) {
  auto w = env.settings.lock().lock();
  if (!w) return false;
  user_setting::change_preference_file(**w, env.settings.path(), change);
  return true;
}

bool settings_poisoned(CommandEnv& env) { return env.settings.lock().is_poisoned(); }

// Removes the keys from ext and saves; saves also when none was there when
// `always_save` is set.
void erase_ext_keys(CommandEnv& env, UserSetting& s, std::initializer_list<const std::string*> keys, bool always_save) {
  bool removed = false;
  for (const std::string* key : keys) removed |= s.ext.erase(*key) > 0;
  // A failed save is logged; the token is out of the record all the same.
  if (removed || always_save) (void)save_settings(env, s);
}

}  // namespace

CommandReply store_token(CommandEnv& env, const Args& args) {
  auto token = args.string("token");
  if (!token) return std::move(token.error());
  std::lock_guard order(env.token_order);
  if (settings_poisoned(env)) return reply_error(kPoisonedLockText);
  if (auto stored = env.credentials->write(kAuthTokenCredential, *token); !stored) {
    LOG_ERROR(kLogTarget, "store auth token failed: {}", stored.error().message());
    return reply_error(stored.error().message());
  }
  if (!with_settings(env, [&](UserSetting& s) { erase_ext_keys(env, s, {&kAuthTokenKey}, false); })) {
    return reply_error(kPoisonedLockText);
  }
  return reply_null();
}

CommandReply get_stored_token(CommandEnv& env, const Args&) {
  std::lock_guard order(env.token_order);
  auto stored = env.credentials->read(kAuthTokenCredential);
  if (stored) return reply_json(json::Value::string(std::move(*stored)));
  if (!stored.error().not_found()) LOG_WARN(kLogTarget, "read auth token failed: {}", stored.error().message());

  std::optional<std::string> legacy;
  if (!with_settings(env, [&](UserSetting& s) {
        if (auto it = s.ext.find(kAuthTokenKey); it != s.ext.end()) legacy = it->second;
      })) {
    return reply_error(kPoisonedLockText);
  }
  if (!legacy) {
    // A store that failed is told apart from one that has no token.
    return reply_error(stored.error().not_found() ? kNoAuthTokenText : std::string_view(stored.error().message()));
  }
  // Move the token out of the settings file; only once the store holds it.
  if (auto moved = env.credentials->write(kAuthTokenCredential, *legacy); moved) {
    with_settings(env, [&](UserSetting& s) { erase_ext_keys(env, s, {&kAuthTokenKey}, false); });
  } else {
    LOG_WARN(kLogTarget, "moving the auth token into the credential store failed: {}", moved.error().message());
  }
  return reply_json(json::Value::string(std::move(*legacy)));
}

CommandReply clear_stored_tokens(CommandEnv& env, const Args&) {
  std::lock_guard order(env.token_order);
  if (settings_poisoned(env)) return reply_error(kPoisonedLockText);
  std::optional<std::string> failure;
  for (std::string_view target : {kAuthTokenCredential, kRefreshTokenCredential}) {
    auto removed = env.credentials->remove(target);
    if (!removed && !removed.error().not_found()) {
      LOG_ERROR(kLogTarget, "delete {} failed: {}", target, removed.error().message());
      if (!failure) failure = removed.error().message();
    }
  }
  if (!with_settings(env, [&](UserSetting& s) { erase_ext_keys(env, s, {&kAuthTokenKey, &kRefreshTokenKey}, true); })) {
    return reply_error(kPoisonedLockText);
  }
  return failure ? reply_error(*failure) : reply_null();
}

}  // namespace trovia::ui
