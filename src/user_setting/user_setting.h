// The user's settings: the record, its defaults, its file preference.json and
// the process-wide value USER_SETTING.
//
// preference.json is one pretty-printed JSON object with the eight keys of
// UserSetting in declaration order. Reading accepts the keys in any order (all
// eight required, others ignored, none twice) or the eight values as one array;
// anything else is a damaged file, of which every value that can be read is kept
// (salvage.h, load_user_setting).
//
//   auto guard = USER_SETTING.read();                 // shared, loads on first use
//   std::uint64_t limit = guard->max_search_results;
//
//   auto w = USER_SETTING.write();                    // exclusive
//   w->theme = 1;
//   save_user_setting(*w);                            // before the guard goes
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/file_io.h"
#include "tessera/core/poison_lock.h"
#include "tessera/directory/atomic_write.h"
#include "tessera/directory/file_lock.h"
#include "tessera/json/error.h"

namespace trovia::user_setting {

inline constexpr std::string_view kLogTarget = "trovia::user_setting";
inline constexpr std::string_view kLoadFailedLine = "load user setting failed, use default setting";
// Base address of the account and log-upload server until the user sets one.
inline constexpr std::string_view kDefaultServerUrl = "https://api.trovia.app";

struct UserSetting {
  std::uint8_t theme = 0;
  std::string lang = "en";
  std::vector<std::string> exclude_index_path;
  std::map<std::string, std::string> ext;
  std::uint64_t max_search_results = 100;
  std::uint64_t max_read_content_file_size = 262144;
  bool index_file_content = true;
  std::string server_url = std::string(kDefaultServerUrl);

  friend bool operator==(const UserSetting&, const UserSetting&) = default;
};

// The ten default exclusion entries, in order.
const std::vector<std::string>& default_exclude_entries();
UserSetting default_user_setting();

// The pretty JSON text of preference.json (LF line ends, no final line break).
std::string user_setting_to_json(const UserSetting& setting);
// Parses preference.json text; the error names what was wrong and where.
tessera::json::Result<UserSetting> user_setting_from_json(std::string_view text);

// app_data_dir() + "/preference.json".
std::string default_preference_path();

// The longest preference.json that is read; a longer one counts as unreadable. Far
// above what any list of exclusion entries a person types makes.
inline constexpr std::size_t kMaxPreferenceFileBytes = std::size_t{64} << 20;

// What load_user_setting and the follow of LazyUserSetting do with the file:
//   - sound: its values are used;
//   - missing (the first run): the fallback line is printed on standard output and
//     the defaults are used and saved;
//   - unreadable (no permission, a folder in its place, too long): logged at Error,
//     the defaults (or the values in use) are kept and the file is left alone;
//   - damaged (truncated, a value of the wrong type, a key missing): every value
//     that can be read is kept, the others are the defaults (or the values in use,
//     salvage.h), the damage is logged at Error, a copy of the file's bytes is kept
//     beside it as "preference.json.damaged-<UTC time>" and the file is then
//     replaced by the salvaged record (left alone when no copy could be written).
// Repairs happen under the file's advisory lock, after reading it again.
UserSetting load_user_setting(const std::string& path);
UserSetting load_user_setting();

// The infix of a damaged file's copy: "<path>.damaged-20261217T114000Z", with "-2",
// "-3", ... after it when that name is taken.
inline constexpr std::string_view kDamagedCopyInfix = ".damaged-";

// Whether every text of the record (lang, the exclusion entries, the ext keys and
// values, the server address) is well-formed UTF-8. A file holding anything else would
// not load again, and the next start would replace every setting with the defaults.
bool user_setting_texts_are_utf8(const UserSetting& setting);

// A save that failed, told as "cannot save the settings to <path>: <reason>".
using SaveResult = std::expected<void, std::string>;

// Writes the record to `path` (platform::replace_file_atomically: a temporary
// "preference.json.tmp" + 6 characters beside it, flushed, renamed over it). A record
// whose texts are not all UTF-8 is refused and the file left as it was. `ops` makes
// the system calls of the replacement.
[[nodiscard]] SaveResult save_user_setting_to(const UserSetting& setting, const std::string& path);
[[nodiscard]] SaveResult save_user_setting_to(const UserSetting& setting, const std::string& path,
                                              tessera::directory::AtomicWriteOps& ops);
// Saves to the file of USER_SETTING.
[[nodiscard]] SaveResult save_user_setting(const UserSetting& setting);

// Several processes may change one preference.json at once: the running
// program and any number of `trovia --invoke` setters. Each change therefore
// happens under an advisory lock of the file ("preference.json.lock" beside
// it, never deleted: tessera/directory/file_lock.h), re-reads the file, applies
// its own change to what it read and writes; the copy held in memory thus
// follows the file and no change made elsewhere is written over.
inline constexpr std::string_view kPreferenceLockSuffix = ".lock";

// Waits for the advisory lock of the settings file `path`. nullopt, with a Warn
// line, when the lock file cannot be made (a read-only folder): the change then
// goes on unlocked, as the save will most likely fail too.
std::optional<tessera::directory::HeldFileLock> lock_preference_file(const std::string& path);

// Replaces `held` by the record `path` holds now, called under the file's lock
// before a change that saves: a damaged file is salvaged over `held`, logged and
// copied aside (the coming save replaces it); a missing or unreadable one leaves
// `held` as it is.
void follow_preference_file(UserSetting& held, const std::string& path);

// One change of the settings file: under its lock, `held` follows the file,
// then `change(held)` runs (and saves); returns what `change` returns. The
// caller holds the write lock of `held`.
template <typename Change>
decltype(auto) change_preference_file(UserSetting& held, const std::string& path, Change&& change) {
  auto file_lock = lock_preference_file(path);
  follow_preference_file(held, path);
  return change(held);
}

// One UserSetting behind a readers-writer lock, loaded from its file on first
// use, exactly once even when several threads ask at the same time, and then
// following the file: another process (`trovia --invoke add_exclude_path`, a
// second instance) may change it while this one runs.
//
// Every access first compares the file's version (platform::file_version: which
// file, its size and times) with the one last taken in, a stat and no read. A
// different version is read; when its bytes differ from those taken in, the
// record is replaced under the exclusive lock (a damaged file salvaged over the
// values in use, as load_user_setting says), so the next reader of any thread
// sees what the other process saved. A version written less than
// kRecentWriteWindow before it was looked at could be followed by another write
// that leaves it looking the same (the file system's times are coarse, and a
// replacement may get a freed inode back): its bytes are compared again at each
// access until it is older than that.
//
// A change held only in memory (a save that failed) stays until the file
// changes. An access never nests inside another on the same thread: taking in a
// change needs the exclusive lock.
class LazyUserSetting {
 public:
  using Lock = tessera::core::PoisonLock<UserSetting>;
  static constexpr std::int64_t kRecentWriteWindowNs = 2'000'000'000;

  // The file is default_preference_path(), resolved at first use.
  LazyUserSetting() = default;
  explicit LazyUserSetting(std::string path) : path_(std::move(path)) {}

  // Shared access; a poisoned lock stops the program.
  Lock::ReadGuard read();
  // Exclusive access for a change, which the holder saves before letting go; a
  // poisoned lock stops the program.
  Lock::Guard write();
  // The lock itself, for callers with their own recovery.
  Lock& lock();
  // The file this value is loaded from and saved to.
  const std::string& path();

 private:
  // What of the file the record in memory stands for.
  struct Seen {
    std::optional<platform::FileVersion> version;  // looked at before `bytes` were read
    std::optional<std::string> bytes;              // nullopt: missing or unreadable
    bool settled = false;                          // version older than the window
  };
  void ensure_loaded();
  void follow_file();
  void remember(std::optional<platform::FileVersion> version, std::optional<std::string> bytes);
  std::once_flag once_;
  std::once_flag path_once_;
  std::string path_;
  Lock lock_;
  std::mutex seen_mutex_;  // guards seen_
  Seen seen_;
};

// The process-wide settings, never destroyed: they outlive every thread that may
// read them.
extern LazyUserSetting& USER_SETTING;

}  // namespace trovia::user_setting
