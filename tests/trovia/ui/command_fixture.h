// A command environment over a fresh preference.json and an in-memory credential
// store, with a way to run one command body on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "src/platform/credential_store.h"
#include "src/ui/command_table.h"
#include "tessera/json/reader.h"
#include "tests/support/temp_dir.h"

namespace trovia::ui::testing {

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture()
      : preference_(dir_.sub("preference.json")),
        settings_(preference_),
        credentials_(std::make_shared<platform::MemoryCredentialStore>()),
        env_(settings_, credentials_) {}

  // Runs the named command's body with the argument object `args` (JSON text).
  CommandReply call(std::string_view name, std::string_view args = "{}") { return call_on(env_, name, args); }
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
};

}  // namespace trovia::ui::testing
