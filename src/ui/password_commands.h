// The remembered sign-in passwords: one entry of the credential store per e-mail
// address, written when the user ticks "remember password" on the sign-in page,
// read back when that address is typed again, deleted when it is signed in with
// the box cleared. The password is kept nowhere else and never logged.
//
// Entries: "com.trovia/password/" followed by the address exactly as typed (no
// case folding, no trimming), so every address has an entry of its own.
//
//   command                     arguments              reply
//   save_remembered_password    email, password        null
//   get_remembered_password     email                  the password, or null when none is kept
//   delete_remembered_password  email                  null, also when none was kept
//
// Refused before the store is touched: an empty address, one longer than
// kMaxRememberedEmailBytes, one holding a control character (a NUL would cut the
// entry's name short and fold two addresses into one entry), and an empty
// password to save. A failure of the store is replied as its text.
//
// The commands touch no settings; the credential store orders its own calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "src/ui/command.h"

namespace trovia::ui {

inline constexpr std::string_view kPasswordCredentialPrefix = "com.trovia/password/";
// The longest address a mail path carries.
inline constexpr std::size_t kMaxRememberedEmailBytes = 254;

// The credential store's entry for `email`.
std::string remembered_password_target(std::string_view email);

CommandReply save_remembered_password(CommandEnv& env, const Args& args);
CommandReply get_remembered_password(CommandEnv& env, const Args& args);
CommandReply delete_remembered_password(CommandEnv& env, const Args& args);

}  // namespace trovia::ui
