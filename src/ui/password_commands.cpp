/*
 * Takes an e-mail address from the arguments, turns it into the name of a credential store entry,
 * and writes, reads or removes the password kept there. The three commands share email_arg, which
 * hands back either a usable address or the finished error reply, so they reach the store only
 * with an address that passed. An entry that does not exist is an ordinary outcome when reading or
 * deleting; other failures of the store are logged and replied.
 */
#include "src/ui/password_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "src/utils/paths.h"
#include "tessera/log/log.h"

namespace trovia::ui {

namespace json = tessera::json;

// The prefix is written out as a literal in the header, so the build stops here should it no
// longer begin with the application identifier.
static_assert(kPasswordCredentialPrefix.starts_with(utils::kAppIdentifier));

namespace {

// The parameter is unsigned because a byte such as 0xC3 would be -61 in a signed char, fall below
// 0x20 and get UTF-8 addresses refused.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The address argument, checked; or the rejection of the invocation.
std::expected<std::string, CommandReply> email_arg(const Args& args) {
  auto email = args.string("email");
  if (!email) return email;
  if (email->empty()) {
    return std::unexpected(reply_error(fmt::format("{}: the e-mail address is empty", args.command())));
  }
  // Counts bytes, not characters: 254 bytes pass, 255 are refused.
  if (email->size() > kMaxRememberedEmailBytes) {
    return std::unexpected(reply_error(fmt::format("{}: the e-mail address is longer than {} bytes", args.command(),
                                                   kMaxRememberedEmailBytes)));
  }
  if (std::ranges::any_of(*email, [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
    return std::unexpected(
        reply_error(fmt::format("{}: the e-mail address holds a control character", args.command())));
  }
  return email;
}

}  // namespace

std::string remembered_password_target(std::string_view email) {
  return fmt::format("{}{}", kPasswordCredentialPrefix, email);
}

CommandReply save_remembered_password(CommandEnv& env, const Args& args) {
  auto email = email_arg(args);
  if (!email) return std::move(email.error());
  auto password = args.string("password");
  if (!password) return std::move(password.error());
  if (password->empty()) return reply_error(fmt::format("{}: the password is empty", args.command()));
  if (auto stored = env.credentials->write(remembered_password_target(*email), *password); !stored) {
    LOG_ERROR(kLogTarget, "remembering a sign-in password failed: {}", stored.error().message());
    return reply_error(stored.error().message());
  }
  return reply_null();
}

CommandReply get_remembered_password(CommandEnv& env, const Args& args) {
  auto email = email_arg(args);
  if (!email) return std::move(email.error());
  auto stored = env.credentials->read(remembered_password_target(*email));
  if (stored) return reply_json(json::Value::string(std::move(*stored)));
  if (stored.error().not_found()) return reply_null();
  LOG_WARN(kLogTarget, "reading a remembered sign-in password failed: {}", stored.error().message());
  return reply_error(stored.error().message());
}

CommandReply delete_remembered_password(CommandEnv& env, const Args& args) {
  auto email = email_arg(args);
  if (!email) return std::move(email.error());
  auto removed = env.credentials->remove(remembered_password_target(*email));
  // A missing entry is already the state the caller asked for, so it goes on to the null reply
  // without a log line.
  if (!removed && !removed.error().not_found()) {
    LOG_ERROR(kLogTarget, "deleting a remembered sign-in password failed: {}", removed.error().message());
    return reply_error(removed.error().message());
  }
  return reply_null();
}

}  // namespace trovia::ui
