// A command environment over a fresh preference.json, an in-memory credential
// store, an application and a launcher that only record, an empty index and a
// crawl progress in the test's folder, with a way to run one command body on the
// test's thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "src/idx_store/init/open_index.h"
#include "src/idx_store/mod/index_store.h"
#include "src/idx_store/utils/file_view.h"
#include "src/platform/credential_store.h"
#include "src/platform/process.h"
#include "src/ui/command_table.h"
#include "src/walk_metrics/walk_metrics.h"
#include "tessera/json/reader.h"
#include "tests/support/set_up.h"
#include "tests/support/temp_dir.h"

namespace trovia::ui::testing {

// The JSON array of records that search_content and suggest reply.
inline std::string file_views_json(const std::vector<idx_store::utils::FileView>& views) {
  tessera::json::Writer w;
  w.begin_array();
  for (const auto& v : views) idx_store::utils::serialize_file_view(v, w);
  w.end_array();
  return w.take();
}

// An application whose window, clipboard and events are records.
class FakeApp : public AppHandle {
 public:
  std::string package_version() const override { return version; }
  std::expected<void, std::string> show_main_window() override {
    ++shown;
    visible = true;
    return {};
  }
  std::expected<bool, std::string> is_window_visible() override { return visible; }
  std::expected<void, std::string> write_clipboard(std::string text) override {
    clipboard = std::move(text);
    return {};
  }
  void emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(events_mutex);
    events.emplace_back(name, std::move(payload_json));
  }

  std::string version = "1.4.2-rc.1";
  int shown = 0;
  bool visible = false;
  std::string clipboard;
  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

// A launcher that starts nothing: it records each request, and fails each with
// "no such file" once `fail` is set.
class RecordingLauncher : public platform::ProcessLauncher {
 public:
  struct Call {
    platform::LaunchRequest request;
    bool waited;
  };
  std::expected<int, platform::LaunchError> run_and_wait(const platform::LaunchRequest& request) override {
    if (fail) return std::unexpected(platform::LaunchError::from_errno(ENOENT));
    calls.push_back({request, true});
    return 0;
  }
  std::expected<void, platform::LaunchError> start_detached(const platform::LaunchRequest& request) override {
    if (fail) return std::unexpected(platform::LaunchError::from_errno(ENOENT));
    calls.push_back({request, false});
    return {};
  }
  bool fail = false;
  std::vector<Call> calls;
};

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture()
      : preference_(dir_.sub("preference.json")),
        settings_(preference_),
        credentials_(std::make_shared<platform::MemoryCredentialStore>()),
        env_(settings_, credentials_) {
    env_.app = &app_;
    env_.app_dir = dir_.sub("data");
    env_.launcher = &launcher_;
    env_.index_store = [this]() -> idx_store::IndexStore& { return store(); };
    env_.walk_progress = &walk_progress_;
    // No crawl of this machine: the runs only count.
    env_.indexing_run = [runs = indexing_runs_](const indexing::IndexingOptions&) { ++*runs; };
    env_.reindex_run = [runs = reindex_runs_](std::shared_ptr<indexing::EventEmitter>,
                                              const indexing::IndexingOptions&) { ++*runs; };
  }

  // The test's index, made on first use (from any thread) with no background commit.
  idx_store::IndexStore& store() {
    std::call_once(store_once_, [this] {
      class NoCommits : public idx_store::CommitPacer {
       public:
        bool pause(std::chrono::milliseconds) override { return false; }
      };
      idx_store::StoreOptions options;
      options.pacer = std::make_shared<NoCommits>();
      options.request_reindex = [] {};
      auto opened = idx_store::open_or_create_index(dir_.sub("idx"), options);
      ::tessera::testing::require_set_up(opened);
      store_ = std::move(*opened);
    });
    return *store_;
  }

  // Runs the named command's body with the argument object `args` (JSON text).
  CommandReply call(std::string_view name, std::string_view args = "{}") { return call_on(env_, name, args); }

 public:
  // The same in another environment (another process's settings, say).
  static CommandReply call_on(CommandEnv& env, std::string_view name, std::string_view args = "{}") {
    for (const Command& c : command_table()) {
      if (c.name == name) {
        auto value = tessera::json::parse(args);
        EXPECT_TRUE(value.has_value()) << args;
        return c.body(env, Args(value ? *value : tessera::json::Value(), name));
      }
    }
    ADD_FAILURE() << "no command " << name;
    return reply_error("no such command");
  }

 protected:
  // The reply's JSON text when the command succeeded; a failure otherwise.
  std::string ok(std::string_view name, std::string_view args = "{}") {
    CommandReply r = call(name, args);
    EXPECT_TRUE(r.has_value()) << name << " " << args << " -> " << r.error();
    return r.value_or("<error>");
  }

  std::string preference_text() const {
    std::ifstream in(preference_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The record as saved in preference.json (written with the defaults on first use).
  user_setting::UserSetting saved() {
    settings_.lock();
    auto parsed = user_setting::user_setting_from_json(preference_text());
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(user_setting::UserSetting{});
  }

  // Marks the settings lock poisoned, as a task that failed while writing would.
  void poison_settings() {
    try {
      auto guard = settings_.lock().lock_or_recover();
      throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(settings_.lock().is_poisoned());
  }

  tessera::testing::TempDir dir_{"trovia-ui"};
  std::string preference_;
  user_setting::LazyUserSetting settings_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_;
  CommandEnv env_;
  FakeApp app_;
  RecordingLauncher launcher_;
  walk_metrics::LazyWalkMetrics walk_progress_{dir_.sub("walk_progress.json"), utils::system_local_clock()};
  std::shared_ptr<std::atomic<int>> indexing_runs_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> reindex_runs_ = std::make_shared<std::atomic<int>>(0);
  std::once_flag store_once_;
  std::unique_ptr<idx_store::IndexStore> store_;
};

}  // namespace trovia::ui::testing
