/*
 * Calls the settings commands and checks each change from both sides, in the getter's reply and in
 * the settings that were saved. Many tests first call a getter, because settings are loaded lazily
 * and the first use also writes the defaults. Tables of setter and getter pairs cover the plain
 * fields, while the exclude list and the auto-update flag have tests of their own for their rules.
 * The later tests disturb the normal path with a second settings object on the same file, a save
 * that cannot succeed, and a poisoned lock.
 */
#include "src/ui/settings_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>

#include "tests/trovia/ui/command_fixture.h"

namespace trovia::ui {
namespace {

using SettingsCommands = testing::CommandFixture;

// A setter's call and the getter's reply that follows it.
struct Row {
  const char* setter;
  const char* args;
  // Null when no single getter reply is compared; the test then checks the effect in another way.
  const char* getter;
  // The JSON text as it is replied, so a string value has its quotes.
  const char* reply;
};

TEST_F(SettingsCommands, SetterIsSeenByGetterAndSaved) {
  EXPECT_EQ(ok("get_max_search_results"), "100");
  EXPECT_EQ(ok("change_max_search_results", R"({"maxSearchResults":500})"), "null");
  EXPECT_EQ(ok("get_max_search_results"), "500");
  EXPECT_EQ(saved().max_search_results, 500u);
}

TEST_F(SettingsCommands, EveryFieldRoundTripsThroughItsPair) {
  // The rows reach the ends of the ranges: theme fits one byte, and the largest 64-bit size would
  // change if it passed through a double.
  const Row rows[] = {
      {"change_theme", R"({"theme":0})", "get_theme", "0"},
      {"change_theme", R"({"theme":255})", "get_theme", "255"},
      {"change_lang", R"({"lang":""})", "get_lang", R"("")"},
      {"change_lang", R"({"lang":"zh-CN"})", "get_lang", R"("zh-CN")"},
      {"change_server_url", R"({"serverUrl":"http://x"})", "get_server_url", R"("http://x")"},
      {"change_max_read_content_file_size", R"({"maxReadContentFileSize":0})", "get_max_read_content_file_size", "0"},
      {"change_max_read_content_file_size", R"({"maxReadContentFileSize":18446744073709551615})",
       "get_max_read_content_file_size", "18446744073709551615"},
      {"change_index_file_content", R"({"indexFileContent":false})", "get_index_file_content", "false"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ok(row.setter, row.args), "null") << row.args;
    EXPECT_EQ(ok(row.getter), row.reply) << row.args;
  }
  // Read once after the loop, so each field shows the last row that set it: theme 255 and not 0.
  const auto s = saved();
  EXPECT_EQ(s.theme, 255);
  EXPECT_EQ(s.lang, "zh-CN");
  EXPECT_EQ(s.server_url, "http://x");
  EXPECT_EQ(s.max_read_content_file_size, UINT64_MAX);
  EXPECT_FALSE(s.index_file_content);
}

TEST_F(SettingsCommands, RejectedArgumentLeavesTheFieldAlone) {
  ok("change_theme", R"({"theme":7})");
  // 256 is one past the largest theme. It must be refused and not wrap round to 0.
  EXPECT_FALSE(call("change_theme", R"({"theme":256})").has_value());
  EXPECT_EQ(ok("get_theme"), "7");
  EXPECT_EQ(saved().theme, 7);
}

TEST_F(SettingsCommands, AddExcludePath) {
  // Counted first because the list starts with default entries; the test relies on their number
  // staying the same, not on what it is.
  const std::size_t defaults = saved().exclude_index_path.size();
  // Reads the saved settings anew at each call, so every check sees what the command just before
  // it stored.
  const auto list = [&] { return saved().exclude_index_path; };

  // The reply is 1 when nothing was added and 0 when the path was. The root alone is not accepted.
  EXPECT_EQ(ok("add_exclude_path", R"({"path":"/"})"), "1");
  EXPECT_EQ(list().size(), defaults);

  // The JSON holds C:\Data\Tmp with single backslashes, and the entry is stored with forward
  // slashes. Duplicates are compared in that stored form.
  EXPECT_EQ(ok("add_exclude_path", R"({"path":"C:\\Data\\Tmp"})"), "0");
  EXPECT_EQ(list().back(), "C:/Data/Tmp");
  // The same folder again, in either spelling, is not listed twice.
  EXPECT_EQ(ok("add_exclude_path", R"({"path":"C:\\Data\\Tmp"})"), "1");
  EXPECT_EQ(ok("add_exclude_path", R"({"path":"C:/Data/Tmp"})"), "1");
  const auto entries = list();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "C:/Data/Tmp"), 1);

  // Only the first letter is raised, so c:\temp becomes C:/temp and the rest keeps its case.
  EXPECT_EQ(ok("add_exclude_path", R"({"path":"c:\\temp"})"), "0");
  EXPECT_EQ(list().back(), "C:/temp");

  // A first letter outside ASCII keeps its case.
  EXPECT_EQ(ok("add_exclude_path", R"({"path":"é/x"})"), "0");
  EXPECT_EQ(list().back(), "é/x");
  EXPECT_EQ(ok("add_exclude_path", R"({"path":"文档/缓存"})"), "0");
  EXPECT_EQ(list().back(), "文档/缓存");
  // New entries go to the end in the order they were added, after the defaults.
  EXPECT_TRUE(ok("get_exclude_paths").ends_with(R"(,"C:/temp","é/x","文档/缓存"])")) << ok("get_exclude_paths");
}

TEST_F(SettingsCommands, AddEmptyExcludePathWritesNothing) {
  ok("get_theme");  // loads and writes the defaults
  // The time is compared besides the text, since writing the same content again would leave the
  // text equal.
  const auto before = std::filesystem::last_write_time(preference_);
  const std::string text = preference_text();
  EXPECT_EQ(ok("add_exclude_path", R"({"path":""})"), "1");
  EXPECT_EQ(preference_text(), text);
  EXPECT_EQ(std::filesystem::last_write_time(preference_), before);
}

TEST_F(SettingsCommands, RemoveExcludePath) {
  ok("get_theme");
  // Taken after the getter has loaded the settings, and used as the expected list for the rest of
  // the test.
  const auto defaults = saved().exclude_index_path;
  std::filesystem::remove(preference_);
  // Not listed: the list stays, the file is written all the same.
  EXPECT_EQ(ok("remove_exclude_path", R"({"path":"/nowhere"})"), "null");
  ASSERT_TRUE(std::filesystem::exists(preference_));
  EXPECT_EQ(saved().exclude_index_path, defaults);

  // A text listed twice goes entirely; the others keep their order.
  {
    auto w = settings_.write();
    w->exclude_index_path.push_back("D:/x");
    w->exclude_index_path.push_back("D:/y");
    w->exclude_index_path.push_back("D:/x");
    ASSERT_TRUE(user_setting::save_user_setting_to(*w, preference_));  // a change follows the file
  }
  EXPECT_EQ(ok("remove_exclude_path", R"({"path":"D:/x"})"), "null");
  // Both copies of D:/x go, the one before D:/y and the one after it, which leaves the defaults
  // followed by D:/y.
  auto expected = defaults;
  expected.push_back("D:/y");
  EXPECT_EQ(saved().exclude_index_path, expected);
}

TEST_F(SettingsCommands, AutoUpdateReading) {
  EXPECT_EQ(ok("get_auto_update"), "false");  // no key at all
  // The flag is on only when the whole text is a number equal to 1. One plus sign and leading
  // zeros are accepted, but a space, a second sign, a word or another number reads as off.
  const std::pair<const char*, bool> rows[] = {
      {"", false},    {"0", false},  {"2", false},  {"true", false}, {"-1", false}, {"256", false},
      {"+", false},   {"1 ", false}, {"++1", false}, {"1", true},    {"01", true},  {"001", true},
      {"+1", true},   {"0000000000000000000001", true},
  };
  for (const auto& [value, expected] : rows) {
    {
      // The value is put straight into memory, past the setter, because the setter stores only 0
      // or 1. The guard must end before the getter runs.
      auto w = settings_.write();
      w->ext["auto_update"] = value;
    }
    EXPECT_EQ(ok("get_auto_update"), expected ? "true" : "false") << '"' << value << '"';
  }
}

TEST_F(SettingsCommands, SetAutoUpdateStoresOneOrZero) {
  EXPECT_EQ(ok("set_auto_update", R"({"enabled":true})"), "null");
  // Stored as text in the extension map, the same form that the getter parses.
  EXPECT_EQ(saved().ext.at("auto_update"), "1");
  EXPECT_EQ(ok("get_auto_update"), "true");
  EXPECT_EQ(ok("set_auto_update", R"({"enabled":false})"), "null");
  EXPECT_EQ(saved().ext.at("auto_update"), "0");
  EXPECT_EQ(ok("get_auto_update"), "false");
}

// Another process (`trovia --invoke`) changing preference.json while the
// program runs: the program's next change keeps it, and its copy follows.
TEST_F(SettingsCommands, AChangeKeepsWhatAnotherProcessSavedMeanwhile) {
  EXPECT_EQ(ok("get_lang"), "\"en\"");  // loaded
  // A second settings object on the same file stands for the other process: the two share the file
  // but no memory.
  user_setting::LazyUserSetting other_settings(preference_);
  CommandEnv other(other_settings, credentials_);
  EXPECT_EQ(call_on(other, "change_lang", R"({"lang":"fr"})"), reply_null());
  EXPECT_EQ(call_on(other, "add_exclude_path", R"({"path":"/elsewhere"})"), CommandReply("0"));
  // This change reads the file again before it writes. Writing the copy loaded at the start would
  // put "en" back and drop /elsewhere.
  EXPECT_EQ(ok("change_theme", R"({"theme":2})"), "null");
  EXPECT_EQ(ok("get_lang"), "\"fr\"");
  const auto stored = saved();
  EXPECT_EQ(stored.theme, 2u);
  EXPECT_EQ(stored.lang, "fr");
  EXPECT_EQ(stored.exclude_index_path.back(), "/elsewhere");
}

// Two setters in two processes at once (each loads the file, then changes one
// field): neither change is lost.
TEST_F(SettingsCommands, SimultaneousSettersInTwoProcessesKeepBothChanges) {
  // Creates the file with its defaults, so both sides start from an existing one.
  ok("get_theme");
  for (int round = 0; round < 40; ++round) {
    // New objects in every round start without a loaded copy, so each has to read the file while
    // the other may be writing it.
    user_setting::LazyUserSetting first_settings(preference_), second_settings(preference_);
    CommandEnv first(first_settings, credentials_), second(second_settings, credentials_);
    // The values differ from round to round, for example 3 and 1003 in round 3, so a lost change
    // shows up as the value of the round before. The remainder keeps the theme within one byte.
    const std::string theme = std::to_string(round % 200), size = std::to_string(1000 + round);
    std::thread a([&] { EXPECT_TRUE(call_on(first, "change_theme", R"({"theme":)" + theme + "}")); });
    std::thread b([&] {
      EXPECT_TRUE(call_on(second, "change_max_read_content_file_size", R"({"maxReadContentFileSize":)" + size + "}"));
    });
    // Both threads use locals of this round by reference, so they must end before the round does,
    // and before the result is read.
    a.join();
    b.join();
    const auto stored = saved();
    ASSERT_EQ(std::to_string(stored.theme), theme) << "round " << round;
    ASSERT_EQ(std::to_string(stored.max_read_content_file_size), size) << "round " << round;
  }
}

// A save that fails is the command's error reply, never null: the page then
// shows its error, not its success. The change stays in memory for this run.
TEST_F(SettingsCommands, FailedSaveIsAnErrorReplyAndTheValueStaysInMemory) {
  ok("get_theme");
  // A folder where the file should be: the atomic replace cannot rename over it.
  std::filesystem::remove(preference_);
  // Renaming a file onto a directory fails with EISDIR, which is error 21 in the expected text.
  std::filesystem::create_directory(preference_);
  const Row rows[] = {
      {"change_theme", R"({"theme":9})", "get_theme", "9"},
      {"change_lang", R"({"lang":"fr"})", "get_lang", R"("fr")"},
      {"change_server_url", R"({"serverUrl":"http://x"})", "get_server_url", R"("http://x")"},
      {"change_max_search_results", R"({"maxSearchResults":300})", "get_max_search_results", "300"},
      {"change_max_read_content_file_size", R"({"maxReadContentFileSize":7})", "get_max_read_content_file_size", "7"},
      {"change_index_file_content", R"({"indexFileContent":false})", "get_index_file_content", "false"},
      {"set_auto_update", R"({"enabled":true})", "get_auto_update", "true"},
      {"add_exclude_path", R"({"path":"/srv/cache"})", nullptr, nullptr},
      {"remove_exclude_path", R"({"path":"node_modules/"})", nullptr, nullptr},
  };
  // Every setter must give the same text, since the failure lies in the shared save step and not
  // in the single command.
  const std::string expected =
      reply_error("cannot save the settings to " + preference_ + ": Is a directory (os error 21)").error();
  for (const Row& row : rows) {
    const CommandReply r = call(row.setter, row.args);
    ASSERT_FALSE(r.has_value()) << row.setter << " -> " << *r;
    EXPECT_EQ(r.error(), expected) << row.setter;
    // The two list commands have no getter in their rows; their effect in memory is checked
    // together after the loop.
    if (row.getter != nullptr) {
      EXPECT_EQ(ok(row.getter), row.reply) << row.setter;
    }
  }
  const std::string paths = ok("get_exclude_paths");
  // The added path is last and the removed entry is gone, so both list changes were kept although
  // neither was saved.
  EXPECT_TRUE(paths.ends_with(R"(,"/srv/cache"])")) << paths;
  EXPECT_EQ(paths.find("node_modules/"), std::string::npos) << paths;
  // The failed saves have not replaced or removed the folder.
  EXPECT_TRUE(std::filesystem::is_directory(preference_));
}

// A task that failed while changing the settings leaves their lock poisoned: every
// settings command then ends with the error reply, changes nothing, and the
// program goes on (the test process surviving the loop is part of the check).
TEST_F(SettingsCommands, PoisonedLockEndsEachCommandWithAnErrorReply) {
  // Sets a known value that is not touched again before the lock is poisoned; the end of the test
  // looks for it.
  ok("change_theme", R"({"theme":7})");
  const std::string before = preference_text();
  poison_settings();
  // Readers are listed as well as writers, because a poisoned lock must stop both. Each setter has
  // a valid argument, so the error can come only from the lock.
  const std::pair<std::string_view, std::string_view> calls[] = {
      {"get_theme", "{}"},
      {"change_theme", R"({"theme":1})"},
      {"get_lang", "{}"},
      {"change_lang", R"({"lang":"fr"})"},
      {"get_server_url", "{}"},
      {"change_server_url", R"({"serverUrl":"https://example.org"})"},
      {"get_max_search_results", "{}"},
      {"change_max_search_results", R"({"maxSearchResults":5})"},
      {"get_max_read_content_file_size", "{}"},
      {"change_max_read_content_file_size", R"({"maxReadContentFileSize":5})"},
      {"get_index_file_content", "{}"},
      {"change_index_file_content", R"({"indexFileContent":false})"},
      {"get_exclude_paths", "{}"},
      {"add_exclude_path", R"({"path":"C:/new"})"},
      {"remove_exclude_path", R"({"path":"node_modules/"})"},
      {"get_auto_update", "{}"},
      {"set_auto_update", R"({"enabled":true})"},
  };
  const std::string poisoned = reply_error(kPoisonedLockText).error();
  for (const auto& [name, args] : calls) {
    // The calls run one after another on the same poisoned lock, which also shows that a failed
    // command does not clear it.
    CommandReply r = call(name, args);
    ASSERT_FALSE(r.has_value()) << name << " -> " << *r;
    EXPECT_EQ(r.error(), poisoned) << name;
  }
  EXPECT_EQ(preference_text(), before);
  // Only with the poison cleared can the getters answer again. They show that memory is unchanged
  // too: theme is 7 and not 1, and the exclude list is still the default one.
  settings_.lock().clear_poison();
  EXPECT_EQ(ok("get_theme"), "7");
  EXPECT_EQ(ok("get_exclude_paths"), reply_json([] {
              auto list = tessera::json::Value::array();
              for (const auto& e : user_setting::default_exclude_entries()) list.push(tessera::json::Value::string(e));
              return list;
            }()).value());
}

}  // namespace
}  // namespace trovia::ui
