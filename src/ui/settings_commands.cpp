/*
 * Reads and changes single settings through a few shared templates, so that a typical command only
 * names a field, an argument key and a JSON converter. A getter goes through get_field, which
 * copies the field under the read lock and converts the copy afterwards. A setter goes through
 * with_arg, which decodes the argument, and then changing, which keeps the locks around both the
 * change and its save. The exclude list and the auto-update switch add steps of their own inside
 * the same frame.
 */
#include "src/ui/settings_commands.h"

#include <algorithm>
#include <map>
#include <optional>

#include "src/user_setting/exclude.h"
#include "tessera/log/log.h"

namespace trovia::ui {

namespace json = tessera::json;
using user_setting::UserSetting;

namespace {

// Auto-update has no field of its own; it is a text entry in the UserSetting::ext map under this
// key.
constexpr std::string_view kAutoUpdateKey = "auto_update";

// Runs `change` on the settings under the exclusive lock and the file's lock,
// after they took in what the file holds now (it saves before it returns), and
// replies what it returns, or replies the poisoned-lock rejection and changes
// nothing.
template <typename Change>
CommandReply changing(CommandEnv& env, Change change) {
  // The settings lock is taken before the file's lock. The guard lives until the return, so a
  // reader cannot see the new value before the save has ended.
  auto w = env.settings.lock().lock();
  if (!w) return reply_error(kPoisonedLockText);
  return user_setting::change_preference_file(**w, env.settings.path(), change);
}

// Field is deduced from the member pointer and from the converter, and both must give the same
// type. That is why u8_json stands beside u64_json, and why the lambdas passed here carry a
// leading +, which turns them into plain function pointers.
template <typename Field>
CommandReply get_field(CommandEnv& env, Field UserSetting::*field, json::Value (*to_json)(Field)) {
  std::optional<Field> copy;
  {
    auto r = env.settings.lock().read();
    // A task that failed while changing the settings ends this command, not the program.
    if (!r) return reply_error(kPoisonedLockText);
    copy = (**r).*field;
  }
  // The guard went out of scope with the block above, so building the JSON, which may be a long
  // list, keeps no writer waiting.
  return reply_json(to_json(std::move(*copy)));
}

// Null after a save, or the save's failure: the page must not tell a change
// that is lost at the next start as saved.
CommandReply saved_reply(const user_setting::SaveResult& saved) {
  return saved ? reply_null() : reply_error(saved.error());
}

// The value's type must equal the field's exactly, or deduction fails; the callers' lambdas
// therefore spell out their parameter types. The change moves from `value`, so it may run only
// once.
template <typename Field>
CommandReply set_field(CommandEnv& env, Field UserSetting::*field, Field value) {
  return changing(env, [&](UserSetting& s) {
    s.*field = std::move(value);
    return saved_reply(save_settings(env, s));
  });
}

json::Value u64_json(std::uint64_t n) { return json::Value::u64(n); }
json::Value u8_json(std::uint8_t n) { return json::Value::u64(n); }
json::Value string_json(std::string s) { return json::Value::string(std::move(s)); }
json::Value bool_json(bool b) { return json::Value::boolean(b); }

// Runs `set` with the decoded argument, or replies the decoding's rejection.
template <typename T, typename Set>
CommandReply with_arg(std::expected<T, CommandReply> arg, Set set) {
  // A rejected argument ends here, before a lock is taken or the file is read again.
  if (!arg) return std::move(arg.error());
  return set(std::move(*arg));
}

}  // namespace

CommandReply get_theme(CommandEnv& env, const Args&) { return get_field(env, &UserSetting::theme, u8_json); }

CommandReply change_theme(CommandEnv& env, const Args& args) {
  return with_arg(args.integer_u8("theme"), [&](std::uint8_t v) { return set_field(env, &UserSetting::theme, v); });
}

CommandReply get_lang(CommandEnv& env, const Args&) { return get_field(env, &UserSetting::lang, string_json); }

CommandReply change_lang(CommandEnv& env, const Args& args) {
  return with_arg(args.string("lang"), [&](std::string v) { return set_field(env, &UserSetting::lang, std::move(v)); });
}

CommandReply get_server_url(CommandEnv& env, const Args&) {
  return get_field(env, &UserSetting::server_url, string_json);
}

CommandReply change_server_url(CommandEnv& env, const Args& args) {
  return with_arg(args.string("serverUrl"),
                  [&](std::string v) { return set_field(env, &UserSetting::server_url, std::move(v)); });
}

CommandReply get_max_search_results(CommandEnv& env, const Args&) {
  return get_field(env, &UserSetting::max_search_results, u64_json);
}

CommandReply change_max_search_results(CommandEnv& env, const Args& args) {
  return with_arg(args.integer("maxSearchResults"),
                  [&](std::uint64_t v) { return set_field(env, &UserSetting::max_search_results, v); });
}

CommandReply get_max_read_content_file_size(CommandEnv& env, const Args&) {
  return get_field(env, &UserSetting::max_read_content_file_size, u64_json);
}

CommandReply change_max_read_content_file_size(CommandEnv& env, const Args& args) {
  return with_arg(args.integer("maxReadContentFileSize"),
                  [&](std::uint64_t v) { return set_field(env, &UserSetting::max_read_content_file_size, v); });
}

CommandReply get_index_file_content(CommandEnv& env, const Args&) {
  return get_field(env, &UserSetting::index_file_content, bool_json);
}

CommandReply change_index_file_content(CommandEnv& env, const Args& args) {
  return with_arg(args.boolean("indexFileContent"),
                  [&](bool v) { return set_field(env, &UserSetting::index_file_content, v); });
}

CommandReply get_exclude_paths(CommandEnv& env, const Args&) {
  // The list arrives as a copy of its own, so its strings can be moved out without touching the
  // settings.
  return get_field(env, &UserSetting::exclude_index_path, +[](std::vector<std::string> list) {
    json::Value out = json::Value::array();
    for (auto& entry : list) out.push(json::Value::string(std::move(entry)));
    return out;
  });
}

CommandReply add_exclude_path(CommandEnv& env, const Args& args) {
  return with_arg(args.string("path"), [&](std::string path) {
    // The reply is a code, not a truth value: 0 stands for added, 1 for not added. As statics the
    // two are built once, and the inner lambda can use them without a capture.
    static const CommandReply kAdded = reply_json(json::Value::u64(0));
    static const CommandReply kNotAdded = reply_json(json::Value::u64(1));
    // Decided on the text as received and ahead of the lock, so this case neither re-reads nor
    // saves the settings file.
    if (path == "/") return kNotAdded;
    // The duplicate test and the insert happen under one write lock, on the form
    // the entry is stored in: "C:\Data" and "C:/Data" are the same entry.
    const std::string stored = user_setting::normalize_exclude_entry(path);
    return changing(env, [&](UserSetting& s) {
      if (std::ranges::find(s.exclude_index_path, stored) != s.exclude_index_path.end()) return kNotAdded;
      // Gets the path as received, not `stored`. An error and a false result differ: the error is
      // replied as its text, false as 1, like a duplicate.
      auto added = user_setting::insert_exclude_entry(s, path, env.settings.path());
      if (!added) return saved_reply(std::unexpected(std::move(added.error())));
      return *added ? kAdded : kNotAdded;
    });
  });
}

CommandReply remove_exclude_path(CommandEnv& env, const Args& args) {
  return with_arg(args.string("path"), [&](std::string path) {
    return changing(env, [&](UserSetting& s) {
      // The text is not normalized on this side, so callers pass an entry in the form
      // get_exclude_paths replied it.
      return saved_reply(user_setting::remove_exclude_entry(s, path, env.settings.path()));
    });
  });
}

bool auto_update_enabled(std::string_view value) {
  // Removes one sign only: "++1" then fails on the second plus in the loop, and a lone "+" is
  // caught as empty.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return false;
  unsigned number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the number at 255 or less between rounds, so it never exceeds
    // 2559 and cannot overflow however long the text is. "256" runs 2, 25, 256 and is refused;
    // "01" runs 0, 1 and is accepted.
    if (number > 255) return false;
  }
  return number == 1;
}

CommandReply get_auto_update(CommandEnv& env, const Args&) {
  return get_field(env, &UserSetting::ext, +[](std::map<std::string, std::string> ext) {
    auto it = ext.find(std::string(kAutoUpdateKey));
    // A missing entry reads as off, and so does text that auto_update_enabled does not accept.
    return json::Value::boolean(it != ext.end() && auto_update_enabled(it->second));
  });
}

CommandReply set_auto_update(CommandEnv& env, const Args& args) {
  return with_arg(args.boolean("enabled"), [&](bool enabled) {
    return changing(env, [&](UserSetting& s) {
      s.ext.insert_or_assign(std::string(kAutoUpdateKey), enabled ? "1" : "0");
      return saved_reply(save_settings(env, s));
    });
  });
}

}  // namespace trovia::ui
