#include "src/user_setting/user_setting.h"

#include <cstdio>

#include "src/platform/file_io.h"
#include "src/utils/paths.h"
#include "tessera/json/json.h"
#include "tessera/log/log.h"

namespace trovia::user_setting {

namespace json = tessera::json;

LazyUserSetting& USER_SETTING = *new LazyUserSetting();

const std::vector<std::string>& default_exclude_entries() {
  static const std::vector<std::string> entries = {
      "node_modules/",       "**/.DS_Store",         "**/.git/**",           "go/pkg/mod/",
      "**/$RECYCLE.BIN/**",  "**/Library/Caches/**", "**/.pnpm-store/**",    "**/AppData/Local/**",
      "**/AppData/LocalLow/**", "**/AppData/Roaming/**",
  };
  return entries;
}

UserSetting default_user_setting() {
  UserSetting s;
  s.exclude_index_path = default_exclude_entries();
  return s;
}

std::string user_setting_to_json(const UserSetting& s) {
  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("theme");
  w.u64(s.theme);
  w.key("lang");
  w.string(s.lang);
  w.key("exclude_index_path");
  w.begin_array();
  for (const auto& e : s.exclude_index_path) w.string(e);
  w.end_array();
  w.key("ext");
  w.begin_object();
  for (const auto& [k, v] : s.ext) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
  w.key("max_search_results");
  w.u64(s.max_search_results);
  w.key("max_read_content_file_size");
  w.u64(s.max_read_content_file_size);
  w.key("index_file_content");
  w.boolean(s.index_file_content);
  w.key("server_url");
  w.string(s.server_url);
  w.end_object();
  return w.take();
}

namespace {

json::Result<std::vector<std::string>> read_exclude_entries(const json::Value& v) {
  auto entries = json::read_seq(v);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<std::string> out;
  out.reserve(entries->size());
  for (const json::Value& e : *entries) {
    auto entry = json::read_string(e);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.push_back(std::move(*entry));
  }
  return out;
}

json::Result<std::map<std::string, std::string>> read_ext(const json::Value& v) {
  auto members = json::read_map(v);
  if (!members) return std::unexpected(std::move(members.error()));
  std::map<std::string, std::string> out;
  for (const json::Member& m : *members) {
    auto value = json::read_string(m.value);
    if (!value) return std::unexpected(std::move(value.error()));
    out[m.key] = std::move(*value);  // a repeated key: the later value holds
  }
  return out;
}

json::Result<UserSetting> read_user_setting(json::Cursor& in) {
  std::optional<std::uint8_t> theme;
  std::optional<std::string> lang, server_url;
  std::optional<std::vector<std::string>> exclude_index_path;
  std::optional<std::map<std::string, std::string>> ext;
  std::optional<std::uint64_t> max_search_results, max_read_content_file_size;
  std::optional<bool> index_file_content;
  constexpr auto kRequired = json::Presence::Required;
  // The array form longer than the record is told as "N elements in sequence".
  auto read = json::read_record(
      in, {.expecting = "struct UserSetting", .extra = json::ExtraElements::CountOnly},
      {
          {"theme", kRequired, json::into(theme, json::read_u8)},
          {"lang", kRequired, json::into(lang, json::read_string)},
          {"exclude_index_path", kRequired, json::into(exclude_index_path, read_exclude_entries)},
          {"ext", kRequired, json::into(ext, read_ext)},
          {"max_search_results", kRequired, json::into(max_search_results, json::read_u64)},
          {"max_read_content_file_size", kRequired, json::into(max_read_content_file_size, json::read_u64)},
          {"index_file_content", kRequired, json::into(index_file_content, json::read_bool)},
          {"server_url", kRequired, json::into(server_url, json::read_string)},
      });
  if (!read) return std::unexpected(std::move(read.error()));
  UserSetting s;
  s.theme = *theme;
  s.lang = std::move(*lang);
  s.exclude_index_path = std::move(*exclude_index_path);
  s.ext = std::move(*ext);
  s.max_search_results = *max_search_results;
  s.max_read_content_file_size = *max_read_content_file_size;
  s.index_file_content = *index_file_content;
  s.server_url = std::move(*server_url);
  return s;
}

}  // namespace

json::Result<UserSetting> user_setting_from_json(std::string_view text) { return json::read_text(text, read_user_setting); }

std::string default_preference_path() { return utils::app_data_dir() + "/preference.json"; }

bool user_setting_texts_are_utf8(const UserSetting& s) {
  if (!json::is_valid_utf8(s.lang) || !json::is_valid_utf8(s.server_url)) return false;
  for (const auto& entry : s.exclude_index_path) {
    if (!json::is_valid_utf8(entry)) return false;
  }
  for (const auto& [key, value] : s.ext) {
    if (!json::is_valid_utf8(key) || !json::is_valid_utf8(value)) return false;
  }
  return true;
}

bool save_user_setting_to(const UserSetting& setting, const std::string& path) {
  tessera::directory::AtomicWriteOps ops;
  return save_user_setting_to(setting, path, ops);
}

bool save_user_setting_to(const UserSetting& setting, const std::string& path,
                          tessera::directory::AtomicWriteOps& ops) {
  if (!user_setting_texts_are_utf8(setting)) return false;
  return platform::replace_file_atomically(path, user_setting_to_json(setting), ops).has_value();
}

void save_user_setting(const UserSetting& setting) { save_user_setting_to(setting, USER_SETTING.path()); }

std::optional<tessera::directory::HeldFileLock> lock_preference_file(const std::string& path) {
  auto held = tessera::directory::lock_file(path + std::string(kPreferenceLockSuffix), true);
  if (held) return std::move(*held);
  LOG_WARN(kLogTarget, "cannot lock {}{}: {}; changing the settings without the lock", path, kPreferenceLockSuffix,
           held.error().code.message());
  return std::nullopt;
}

void follow_preference_file(UserSetting& held, const std::string& path) {
  auto text = platform::read_file(path, kMaxPreferenceFileBytes);
  if (!text || !json::is_valid_utf8(*text)) return;
  if (auto parsed = user_setting_from_json(*text)) held = std::move(*parsed);
}

UserSetting load_user_setting(const std::string& path) {
  if (auto text = platform::read_file(path, kMaxPreferenceFileBytes); text && json::is_valid_utf8(*text)) {
    if (auto parsed = user_setting_from_json(*text)) return std::move(*parsed);
  }
  std::fputs(kLoadFailedLine.data(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  UserSetting defaults = default_user_setting();
  save_user_setting_to(defaults, path);
  return defaults;
}

UserSetting load_user_setting() { return load_user_setting(USER_SETTING.path()); }

void LazyUserSetting::ensure_loaded() {
  std::call_once(once_, [this] { *lock_.lock_or_recover() = load_user_setting(path()); });
}

LazyUserSetting::Lock::ReadGuard LazyUserSetting::read() {
  ensure_loaded();
  return lock_.read_or_abort("user setting lock poisoned");
}

LazyUserSetting::Lock::Guard LazyUserSetting::write() {
  ensure_loaded();
  return lock_.lock_or_abort("user setting lock poisoned");
}

LazyUserSetting::Lock& LazyUserSetting::lock() {
  ensure_loaded();
  return lock_;
}

const std::string& LazyUserSetting::path() {
  std::call_once(path_once_, [this] {
    if (path_.empty()) path_ = default_preference_path();
  });
  return path_;
}

}  // namespace trovia::user_setting
