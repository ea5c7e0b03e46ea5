// The account-token commands: the front end's sign-in token kept in the
// credential store of CommandEnv, never in a file of the program and never in a
// log line.
//
// Entries: "com.trovia/auth_token" (written by store_token) and
// "com.trovia/refresh_token" (only ever deleted). Older settings files may still
// hold the tokens under ext["auth_token"] / ext["refresh_token"]; the first
// get_stored_token moves the first into the store, clear_stored_tokens drops both.
//
// Locking: the credential store may block (a keyring waiting for its unlock
// prompt), so it is called with no settings lock held; USER_SETTING is taken
// only to test for poison and to read or remove the ext entries. The commands
// are ordered among themselves by CommandEnv::token_order. A poisoned settings
// lock is replied as kPoisonedLockText and changes nothing.
#pragma once

#include <string_view>

#include "src/ui/command.h"

namespace trovia::ui {

inline constexpr std::string_view kAuthTokenCredential = "com.trovia/auth_token";
inline constexpr std::string_view kRefreshTokenCredential = "com.trovia/refresh_token";
inline constexpr std::string_view kNoAuthTokenText = "No auth token found";

CommandReply store_token(CommandEnv& env, const Args& args);
CommandReply get_stored_token(CommandEnv& env, const Args& args);
CommandReply clear_stored_tokens(CommandEnv& env, const Args& args);

}  // namespace trovia::ui
