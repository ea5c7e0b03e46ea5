// What one command invocation is made of: the arguments a body reads, the reply
// it gives, and the environment (settings, credential store) it works on.
//
// Arguments arrive as one JSON object; a body reads each parameter under its
// camelCase key. Types and ranges:
//   string          a JSON string
//   integer         a JSON number that is a whole number >= 0 written without a
//                   fraction or exponent (1.5, 1.0, 1e2 and -1 are refused)
//   integer 0..255  the same, at most 255
//   boolean         true or false
// A required key that is absent or null, or a value of another type or out of
// range, refuses the invocation with a text naming the key and the command.
// Optional keys that are absent or null are "not given". Unknown keys are
// ignored. An argument value that is not an object lacks every key.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/indexing/indexing.h"
#include "src/platform/credential_store.h"
#include "src/platform/environment.h"
#include "src/platform/process.h"
#include "src/ui/app_handle.h"
#include "src/user_setting/user_setting.h"
#include "src/utils/local_time.h"
#include "tessera/json/value.h"

namespace trovia::idx_store {
struct IndexStore;
}
namespace trovia::walk_metrics {
class LazyWalkMetrics;
}

namespace trovia::ui {

inline constexpr std::string_view kLogTarget = "trovia::ui";

// The reply of one invocation: the JSON text of the result ("null" for a body
// without one), or a rejection whose JSON text is a string.
using CommandReply = std::expected<std::string, std::string>;

CommandReply reply_json(const tessera::json::Value& value);
CommandReply reply_null();
// A rejection carrying `text` as a JSON string.
CommandReply reply_error(std::string_view text);

// The rejection of a command that finds the settings lock poisoned (a task failed
// while changing the settings): only that command ends, the program goes on.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// The argument object of one invocation, read for the command `command`.
class Args {
 public:
  Args(const tessera::json::Value& value, std::string_view command) : value_(value), command_(command) {}

  // Each returns the decoded value or the rejection of the whole invocation.
  std::expected<std::string, CommandReply> string(std::string_view key) const;
  std::expected<std::uint64_t, CommandReply> integer(std::string_view key) const;
  std::expected<std::uint8_t, CommandReply> integer_u8(std::string_view key) const;
  std::expected<bool, CommandReply> boolean(std::string_view key) const;

  std::expected<std::optional<std::string>, CommandReply> optional_string(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, CommandReply> optional_integer(std::string_view key) const;
  std::expected<std::optional<bool>, CommandReply> optional_boolean(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  // The key's value; null when absent or when the arguments are not an object.
  const tessera::json::Value* find(std::string_view key) const;
  CommandReply invalid(std::string_view key, std::string_view reason) const;
  std::expected<std::uint64_t, CommandReply> integer_at_most(std::string_view key, std::uint64_t max,
                                                             std::string_view expected) const;

  const tessera::json::Value& value_;
  std::string_view command_;
};

// The process's file index, INDEX_STORE (created on first use). Throws
// std::runtime_error with the reason when it cannot be opened.
idx_store::IndexStore& process_index_store();

// The process's crawl progress, WALK_METRICS.
walk_metrics::LazyWalkMetrics* process_walk_metrics();

// How long the log upload may take: to connect, and in all (connecting, sending
// the zip and reading the reply). Past either the upload fails with its error.
struct UploadLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{120'000};
};

// What the command bodies work on. The process has one (app_command_env); tests
// make their own over a settings file and an in-memory credential store.
struct CommandEnv {
  CommandEnv(user_setting::LazyUserSetting& settings_in, std::shared_ptr<platform::CredentialStore> credentials_in)
      : settings(settings_in), credentials(std::move(credentials_in)) {}
  CommandEnv(const CommandEnv&) = delete;
  CommandEnv& operator=(const CommandEnv&) = delete;

  user_setting::LazyUserSetting& settings;
  std::shared_ptr<platform::CredentialStore> credentials;
  // Orders the token commands among themselves. They call the credential store
  // without holding the settings lock, so this lock, not USER_SETTING, keeps a
  // move of a token out of the settings from racing a store or a clear.
  std::mutex token_order;
  // The running application (window, clipboard, version, events). Set once,
  // before the first invocation is dispatched, by whoever runs the process: the
  // desktop shell, or `trovia --invoke` with a handle that has no window.
  AppHandle* app = nullptr;
  // The application-data folder (forward slashes): the day logs under "log", the
  // upload's zip files under "temp_logs".
  std::string app_dir;
  // Names today's log file and dates the upload's zip entry.
  const utils::LocalClock* clock = &utils::system_local_clock();
  // Starts the file manager and the terminal of the open commands; `process_env`
  // is the environment the terminal is looked up in.
  platform::ProcessLauncher* launcher = &platform::system_launcher();
  const platform::Environment* process_env = &platform::process_environment();
  UploadLimits upload_limits;
  // The file index the search commands read.
  std::function<idx_store::IndexStore&()> index_store = process_index_store;
  // The crawl's progress that walk_metrics replies (WALK_METRICS).
  walk_metrics::LazyWalkMetrics* walk_progress = process_walk_metrics();
  // The indexing run start_indexing starts (run_indexing), the reindex procedure
  // (reindex_with_events) and the options both are given.
  std::function<void(const indexing::IndexingOptions&)> indexing_run = [](const indexing::IndexingOptions& o) {
    indexing::run_indexing(o);
  };
  std::function<void(std::shared_ptr<indexing::EventEmitter>, const indexing::IndexingOptions&)> reindex_run =
      [](std::shared_ptr<indexing::EventEmitter> events, const indexing::IndexingOptions& o) {
        indexing::reindex_with_events(std::move(events), o);
      };
  indexing::IndexingOptions indexing_options;
  // INDEXING_STARTED: set by the first start_indexing, never reset.
  std::mutex indexing_started_lock;
  bool indexing_started = false;
  // Whether the process goes on after it has replied. `trovia --invoke` exits
  // with its reply, so the commands whose work goes on in threads of their own
  // (the indexing run, the rebuild of a reindex) refuse to start there.
  bool outlives_reply = true;
};

// The settings USER_SETTING, the system credential store behind a 5 s limit, the
// application-data folder of app_data_dir() and the system clock and launcher.
CommandEnv& app_command_env();

// Saves the settings while the caller holds their write lock. A failure is
// logged at Error and returned (the change stays in memory).
user_setting::SaveResult save_settings(CommandEnv& env, const user_setting::UserSetting& setting);

}  // namespace trovia::ui
