/*
 * Turns the settings record into JSON and back, saves it atomically, and keeps the copy in memory
 * in step with a file that other processes may also write. Reading goes from `observe` (one look
 * at the file) through `follow`, which uses a sound file at once and otherwise looks again under
 * the file's lock, salvages, copies and repairs. `LazyUserSetting` runs that path on first use and
 * again when the file's bytes change, and notes in `seen_` which version and bytes its record
 * stands for. Locks are taken in one order: the record's lock, then the file's advisory lock;
 * `seen_mutex_` is held just for short comparisons and updates.
 */
#include "src/user_setting/user_setting.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/platform/file_io.h"
#include "src/user_setting/salvage.h"
#include "src/utils/paths.h"
#include "tessera/json/json.h"
#include "tessera/log/log.h"

namespace trovia::user_setting {

namespace json = tessera::json;

// Bound to a heap object that is not deleted, so no destructor runs at exit. The binding happens
// during dynamic initialisation: static initialisers of other source files must not count on it.
// Nothing is read from disk here.
LazyUserSetting& USER_SETTING = *new LazyUserSetting();

const std::vector<std::string>& default_exclude_entries() {
  static const std::vector<std::string> entries = {
      "node_modules/",       "**/.DS_Store",         "**/.git/**",           "go/pkg/mod/",
      "**/$RECYCLE.BIN/**",  "**/Library/Caches/**", "**/.pnpm-store/**",    "**/AppData/Local/**",
      "**/AppData/LocalLow/**", "**/AppData/Roaming/**",
  };
  return entries;
}

// Just the exclusion list needs filling in, as the other defaults are the member initialisers of
// `UserSetting`. A plain `UserSetting{}` therefore differs from this record: its exclusion list is
// empty.
UserSetting default_user_setting() {
  UserSetting s;
  s.exclude_index_path = default_exclude_entries();
  return s;
}

// The same record gives the same bytes each time, as the keys are written in a fixed order and
// `ext` is a sorted map. `follow` relies on this when it renders a record a second time to learn
// what was saved. A new field has to be added here, in `read_user_setting` and in the key table of
// salvage.cpp, in the same order.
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

// All or nothing: the first element that is not a string fails the whole list, and with it the
// strict read. `exclude_list` in salvage.cpp is the lenient counterpart that drops such an
// element.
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

// One member whose value is not a string fails the whole map; `ext_map` in salvage.cpp drops just
// that member.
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

// Values are gathered in optionals and moved into a record at the end, so a failed read yields an
// error and no half-filled record. This is the strict reader: one bad value, such as a theme of
// 300 that does not fit 8 bits, refuses the text.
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
  // Has to come before the dereferences below: they hold because each key is Required, so a
  // successful read has filled all the optionals.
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

SaveResult save_user_setting_to(const UserSetting& setting, const std::string& path) {
  tessera::directory::AtomicWriteOps ops;
  return save_user_setting_to(setting, path, ops);
}

SaveResult save_user_setting_to(const UserSetting& setting, const std::string& path,
                                tessera::directory::AtomicWriteOps& ops) {
  // Checked before the file is touched, so a refused record leaves the old file in place.
  if (!user_setting_texts_are_utf8(setting))
    return std::unexpected(fmt::format("cannot save the settings to {}: a text is not UTF-8", path));
  if (auto written = platform::replace_file_atomically(path, user_setting_to_json(setting), ops); !written)
    return std::unexpected(fmt::format("cannot save the settings to {}: {}", path, written.error().message()));
  return {};
}

SaveResult save_user_setting(const UserSetting& setting) { return save_user_setting_to(setting, USER_SETTING.path()); }

// The lock is on a file beside `path` because each save renames a new file over `path`; a lock on
// the replaced file would not hold back a process that opens the new one. The caller keeps the
// returned value for as long as the change lasts.
std::optional<tessera::directory::HeldFileLock> lock_preference_file(const std::string& path) {
  auto held = tessera::directory::lock_file(path + std::string(kPreferenceLockSuffix), true);
  if (held) return std::move(*held);
  LOG_WARN(kLogTarget, "cannot lock {}{}: {}; changing the settings without the lock", path, kPreferenceLockSuffix,
           held.error().code.message());
  return std::nullopt;
}

namespace {

// The file as one look found it; `version` was taken before the bytes were read,
// so that a write in between shows as a newer version at the next look.
struct Observed {
  enum class State : std::uint8_t { Missing, Unreadable, Read };
  State state = State::Missing;
  std::optional<platform::FileVersion> version;
  std::string bytes;      // Read
  std::error_code error;  // Unreadable
};

Observed observe(const std::string& path) {
  Observed o;
  o.version = platform::file_version(path);
  auto bytes = platform::read_file_at_most(path, kMaxPreferenceFileBytes);
  if (bytes) {
    o.state = Observed::State::Read;
    o.bytes = std::move(*bytes);
  } else {
    o.error = bytes.error();
    // Just "no such file" counts as missing, which lets `follow` write a new file. Other errors, a
    // file over the size limit included, count as unreadable, and `follow` then leaves the file
    // alone.
    o.state = o.error == std::errc::no_such_file_or_directory ? Observed::State::Missing : Observed::State::Unreadable;
  }
  return o;
}

// `tm_year` counts from 1900 and `tm_mon` from 0, so 126 and 0 print as 2026 and 01. The stamp is
// exact to a second, which is why `keep_damaged_copy` needs a suffix for a second copy within that
// second.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Writes `bytes` (the damaged file's) to a fresh name beside `path`; its path.
std::expected<std::string, std::string> keep_damaged_copy(const std::string& path, std::string_view bytes) {
  const std::string stem = path + std::string(kDamagedCopyInfix) + utc_stamp();
  std::string copy = stem;
  std::error_code ec;
  // Tries the bare stem, then "-2", "-3" and so on up to "-1000", and gives up when that one is
  // taken too. `exists` returns false on an error, so `|| ec` is needed to enter the body and
  // report it; without it a failed check would pass for a free name.
  for (int n = 2; std::filesystem::exists(copy, ec) || ec; ++n) {
    if (ec || n > 1000) return std::unexpected(ec ? ec.message() : std::string("no free name"));
    copy = fmt::format("{}-{}", stem, n);
  }
  if (auto written = platform::replace_file_atomically(copy, bytes); !written)
    return std::unexpected(written.error().message());
  return copy;
}

// What a read of the file gave the record: `setting` with the values of the file
// and, for those it lacks, of the base.
struct TakenIn {
  UserSetting setting;
  bool damaged = false;
  // `follow` writes over a damaged file only when this is set.
  bool copy_kept = false;  // a damaged file's bytes are safe beside it
};

// Salvages `o` (Read) over `base`; a damaged file is logged at Error and copied
// aside. `base_name` says in the log what the unread values are.
TakenIn take_in(const std::string& path, const Observed& o, const UserSetting& base, std::string_view base_name) {
  SalvagedUserSetting salvaged = salvage_user_setting(o.bytes, base);
  TakenIn t{std::move(salvaged.setting), !salvaged.sound, false};
  if (salvaged.sound) return t;
  // The list can be empty for a damaged file: with characters after the closing brace, for
  // example, all eight values are read and the strict reader still refuses the text.
  const std::string unread = salvaged.unread.empty()
                                 ? std::string("every value was read")
                                 : fmt::format("not read: {} ({} stand for them)", fmt::join(salvaged.unread, ", "),
                                               base_name);
  std::string kept;
  if (auto copied = keep_damaged_copy(path, o.bytes)) {
    t.copy_kept = true;
    kept = "; a copy of it is kept at " + *copied;
  } else {
    kept = "; no copy of it could be kept (" + copied.error() + "), so it is left as it is";
  }
  LOG_ERROR(kLogTarget, "damaged settings file {}: {}; {}{}", path, salvaged.damage, unread, kept);
  return t;
}

void log_unreadable(const std::string& path, const Observed& o, std::string_view kept) {
  LOG_ERROR(kLogTarget, "cannot read the settings file {}: {}; {}, and the file is left as it is", path,
            o.error.message(), kept);
}

void print_fallback_line() {
  // `fputs` needs a terminated string; `data()` gives one because the constant views a whole
  // string literal.
  std::fputs(kLoadFailedLine.data(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Saves a record that replaces a missing or damaged file; a failure is logged
// (the record stays in use).
void save_repaired(const UserSetting& setting, const std::string& path) {
  if (auto saved = save_user_setting_to(setting, path); !saved) LOG_ERROR(kLogTarget, "{}", saved.error());
}

// What the record held in memory becomes after the file changed, with `current`
// the values in use (the defaults at the first load). Anything but a sound file
// is dealt with under the file's lock after a second read, as another process
// may be writing it. `first_load` prints the fallback line where defaults are used.
struct Followed {
  UserSetting setting;
  Observed seen;                       // the read the record stands for
  std::optional<std::string> written;  // the bytes saved over the file, if any
};

Followed follow(const std::string& path, const UserSetting& current, bool first_load) {
  const std::string_view base_name = first_load ? "the defaults" : "the values in use";
  Observed o = observe(path);
  if (o.state == Observed::State::Read) {
    // A look without the lock, enough for a sound file. The result for a damaged one is dropped
    // unlogged, since the bytes may be those of a write in progress; `take_in` judges the second
    // read.
    SalvagedUserSetting quick = salvage_user_setting(o.bytes, current);
    if (quick.sound) return {std::move(quick.setting), std::move(o), std::nullopt};
  }
  // Held until the function returns, so the second read, the copy and the repair are one step for
  // other processes that take this lock.
  auto file_lock = lock_preference_file(path);
  o = observe(path);
  switch (o.state) {
    case Observed::State::Missing: {
      if (first_load) print_fallback_line();
      else LOG_WARN(kLogTarget, "the settings file {} is gone; writing the settings in use again", path);
      save_repaired(current, path);
      return {current, std::move(o), user_setting_to_json(current)};
    }
    case Observed::State::Unreadable:
      if (first_load) print_fallback_line();
      log_unreadable(path, o, first_load ? "the defaults are used" : "the settings in use are kept");
      return {current, std::move(o), std::nullopt};
    case Observed::State::Read:
      break;
  }
  TakenIn t = take_in(path, o, current, base_name);
  // The file can turn out sound here when another process finished its write or repair while this
  // one waited for the lock.
  if (!t.damaged) return {std::move(t.setting), std::move(o), std::nullopt};
  if (first_load) print_fallback_line();
  // Without a copy the file holds the only damaged bytes, so it is not replaced. `written` stays
  // empty and the damaged bytes are remembered as seen, so the same damage is not salvaged and
  // logged again at each access.
  if (!t.copy_kept) return {std::move(t.setting), std::move(o), std::nullopt};
  save_repaired(t.setting, path);
  // Rendered before the return statement moves the record away.
  std::string written = user_setting_to_json(t.setting);
  return {std::move(t.setting), std::move(o), std::move(written)};
}

}  // namespace

void follow_preference_file(UserSetting& held, const std::string& path) {
  Observed o = observe(path);
  if (o.state == Observed::State::Unreadable) log_unreadable(path, o, "the settings in use are kept");
  if (o.state != Observed::State::Read) return;
  // `held` is the base of the salvage and is assigned after `take_in` is done with it. A sound
  // file replaces it whole, in-memory changes that were not saved included.
  held = take_in(path, o, held, "the values in use").setting;
}

UserSetting load_user_setting(const std::string& path) { return follow(path, default_user_setting(), true).setting; }

UserSetting load_user_setting() { return load_user_setting(USER_SETTING.path()); }

namespace {

// Wall-clock time, because it is compared with file modification times; a steady clock has no
// shared epoch with them.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace {

// The version and bytes of the file that a record taken in by `f` stands for.
// After a save over the file its new version is learnt at the next look.
std::pair<std::optional<platform::FileVersion>, std::optional<std::string>> stands_for(Followed& f) {
  // With no version, `remember` leaves the record unsettled, so the next `follow_file` reads the
  // file, finds these same bytes and notes the version then.
  if (f.written) return {std::nullopt, std::move(*f.written)};
  if (f.seen.state == Observed::State::Read) return {f.seen.version, std::move(f.seen.bytes)};
  return {f.seen.version, std::nullopt};
}

}  // namespace

void LazyUserSetting::ensure_loaded() {
  // Threads that arrive during the load wait for it. If the load throws, the flag stays unset and
  // the next access tries again.
  std::call_once(once_, [this] {
    Followed f = follow(path(), default_user_setting(), true);
    *lock_.lock_or_recover() = std::move(f.setting);
    auto [version, bytes] = stands_for(f);
    remember(std::move(version), std::move(bytes));
  });
}

void LazyUserSetting::follow_file() {
  const std::optional<platform::FileVersion> version = platform::file_version(path());
  {
    std::lock_guard lock(seen_mutex_);
    // An equal version is enough only once settled; before that the bytes are compared below.
    if (version && seen_.settled && seen_.version == version) return;
    // Still missing, or unreadable as it was.
    if (!version && !seen_.version && !seen_.bytes) return;
  }
  Observed o = observe(path());
  // A file changed 3 s ago is settled, one changed 0.5 s ago is not. A modification time in the
  // future gives a negative age and also counts as unsettled.
  const bool settled = o.version && now_ns() - o.version->modified_ns > kRecentWriteWindowNs;
  {
    std::lock_guard lock(seen_mutex_);
    // Compares contents, so a file rewritten with equal bytes updates just the version. A save
    // made through `write()` is not noted in `seen_`: the next access finds new bytes and takes
    // the file in again.
    const bool same = o.state == Observed::State::Read ? seen_.bytes == o.bytes : !seen_.bytes;
    if (same) {
      seen_.version = o.version;
      seen_.settled = settled;
      return;
    }
  }
  // Another process changed the file: take it in, over the values in use.
  auto guard = lock_.lock();
  if (!guard) return;  // the accessor reports the poisoned lock
  // Reads the file afresh, as it may have changed while this thread waited for the lock.
  // `seen_mutex_` was released before that wait and is taken again inside `remember`.
  Followed f = follow(path(), **guard, false);
  **guard = std::move(f.setting);
  auto [seen_version, seen_bytes] = stands_for(f);
  remember(std::move(seen_version), std::move(seen_bytes));
}

void LazyUserSetting::remember(std::optional<platform::FileVersion> version, std::optional<std::string> bytes) {
  std::lock_guard lock(seen_mutex_);
  // Computed before `version` is moved from on the next line.
  seen_.settled = version && now_ns() - version->modified_ns > kRecentWriteWindowNs;
  seen_.version = std::move(version);
  seen_.bytes = std::move(bytes);
}

LazyUserSetting::Lock::ReadGuard LazyUserSetting::read() {
  ensure_loaded();
  follow_file();
  return lock_.read_or_abort("user setting lock poisoned");
}

// On return the record's lock is held but not the file's advisory lock; `change_preference_file`
// takes that one and reads the file again before the change.
LazyUserSetting::Lock::Guard LazyUserSetting::write() {
  ensure_loaded();
  follow_file();
  return lock_.lock_or_abort("user setting lock poisoned");
}

// The file is followed once, at this call, and not each time the caller then locks the returned
// object.
LazyUserSetting::Lock& LazyUserSetting::lock() {
  ensure_loaded();
  follow_file();
  return lock_;
}

const std::string& LazyUserSetting::path() {
  // Needs its own flag: `ensure_loaded` calls `path()` from inside the `call_once` on `once_`, and
  // entering the same flag again would deadlock. After this `path_` does not change, so the
  // returned reference can be read without a lock.
  std::call_once(path_once_, [this] {
    if (path_.empty()) path_ = default_preference_path();
  });
  return path_;
}

}  // namespace trovia::user_setting
