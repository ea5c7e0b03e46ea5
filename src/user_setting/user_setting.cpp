#include "src/user_setting/user_setting.h"

#include <cstdio>

#include "src/platform/file_io.h"
#include "src/utils/paths.h"
#include "tessera/json/json.h"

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

constexpr std::string_view kFields[] = {
    "theme", "lang", "exclude_index_path", "ext", "max_search_results", "max_read_content_file_size",
    "index_file_content", "server_url",
};

#define TRY_ASSIGN(target, expr)                                   \
  do {                                                             \
    auto trovia_r_ = (expr);                                       \
    if (!trovia_r_) return std::unexpected(std::move(trovia_r_.error())); \
    target = std::move(*trovia_r_);                                \
  } while (0)

json::Result<std::string> read_string(const json::Value& v) {
  auto s = json::read_str(v);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::string(*s);
}

}  // namespace

json::Result<UserSetting> user_setting_from_json(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto rec = json::Record::open(*doc, "struct UserSetting", kFields);
  if (!rec) return std::unexpected(std::move(rec.error()));
  // Values are checked before absences, so that a bad value is reported even
  // when a later key is missing too.
  UserSetting s;
  if (auto* v = rec->get(0)) TRY_ASSIGN(s.theme, json::read_u8(*v));
  if (auto* v = rec->get(1)) TRY_ASSIGN(s.lang, read_string(*v));
  if (auto* v = rec->get(2)) {
    std::span<const json::Value> entries;
    TRY_ASSIGN(entries, json::read_seq(*v));
    for (const json::Value& e : entries) {
      std::string entry;
      TRY_ASSIGN(entry, read_string(e));
      s.exclude_index_path.push_back(std::move(entry));
    }
  }
  if (auto* v = rec->get(3)) {
    std::span<const json::Member> ext;
    TRY_ASSIGN(ext, json::read_map(*v));
    for (const json::Member& m : ext) {
      std::string value;
      TRY_ASSIGN(value, read_string(m.value));
      s.ext[m.key] = std::move(value);  // a repeated key: the later value holds
    }
  }
  if (auto* v = rec->get(4)) TRY_ASSIGN(s.max_search_results, json::read_u64(*v));
  if (auto* v = rec->get(5)) TRY_ASSIGN(s.max_read_content_file_size, json::read_u64(*v));
  if (auto* v = rec->get(6)) TRY_ASSIGN(s.index_file_content, json::read_bool(*v));
  if (auto* v = rec->get(7)) TRY_ASSIGN(s.server_url, read_string(*v));
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    auto present = rec->require(i);
    if (!present) return std::unexpected(std::move(present.error()));
  }
  return s;
}

#undef TRY_ASSIGN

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
