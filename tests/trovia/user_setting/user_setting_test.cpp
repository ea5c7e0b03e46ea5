#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/platform/file_io.h"
#include "src/user_setting/user_setting.h"
#include "tests/support/faulty_atomic_write.h"

namespace us = trovia::user_setting;
namespace fs = std::filesystem;

namespace {

const std::string kGoldenDefaults =
    "{\n"
    "  \"theme\": 0,\n"
    "  \"lang\": \"en\",\n"
    "  \"exclude_index_path\": [\n"
    "    \"node_modules/\",\n"
    "    \"**/.DS_Store\",\n"
    "    \"**/.git/**\",\n"
    "    \"go/pkg/mod/\",\n"
    "    \"**/$RECYCLE.BIN/**\",\n"
    "    \"**/Library/Caches/**\",\n"
    "    \"**/.pnpm-store/**\",\n"
    "    \"**/AppData/Local/**\",\n"
    "    \"**/AppData/LocalLow/**\",\n"
    "    \"**/AppData/Roaming/**\"\n"
    "  ],\n"
    "  \"ext\": {},\n"
    "  \"max_search_results\": 100,\n"
    "  \"max_read_content_file_size\": 262144,\n"
    "  \"index_file_content\": true,\n"
    "  \"server_url\": \"https://api.trovia.app\"\n"
    "}";

class UserSettingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("trovia-us-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    path_ = (dir_ / "preference.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string contents() const { return trovia::platform::read_file(path_, us::kMaxPreferenceFileBytes).value_or("<missing>"); }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  // Loads and returns whether the fallback line was printed.
  bool load_fell_back(us::UserSetting& out) {
    ::testing::internal::CaptureStdout();
    out = us::load_user_setting(path_);
    return ::testing::internal::GetCapturedStdout() == std::string(us::kLoadFailedLine) + "\n";
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(UserSettingFile, FirstUseWritesGoldenDefaultsAndPrintsOnceAcrossThreads) {
  us::LazyUserSetting setting((dir_ / "sub" / "preference.json").string());
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  std::atomic<int> defaults_seen{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (setting.read()->max_search_results == 100) ++defaults_seen;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(us::kLoadFailedLine) + "\n");
  EXPECT_EQ(defaults_seen.load(), 8);
  EXPECT_EQ(trovia::platform::read_file(setting.path(), us::kMaxPreferenceFileBytes).value_or(""), kGoldenDefaults);
  EXPECT_EQ(us::user_setting_to_json(us::default_user_setting()), kGoldenDefaults);
}

TEST_F(UserSettingFile, LoadTable) {
  const std::string good = kGoldenDefaults;
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string name;
    std::string text;
    bool falls_back;
  } cases[] = {
      {"golden", good, false},
      {"theme 300", replace("\"theme\": 0", "\"theme\": 300"), true},
      {"theme -1", replace("\"theme\": 0", "\"theme\": -1"), true},
      {"fractional", replace("\"max_search_results\": 100", "\"max_search_results\": 1.5"), true},
      {"missing server_url", replace(",\n  \"server_url\": \"https://api.trovia.app\"", ""), true},
      {"byte-order mark", "\xEF\xBB\xBF" + good, true},
      {"trailing garbage", good + "x", true},
      {"second object", good + "{}", true},
      {"duplicate key", replace("\"lang\": \"en\"", "\"lang\": \"en\", \"lang\": \"fr\""), true},
      {"null in ext", replace("\"ext\": {}", "\"ext\": {\"a\": null}"), true},
      {"key case", replace("\"lang\"", "\"Lang\""), true},
      {"not utf-8", replace("\"en\"", "\"\xff\""), true},
      {"empty file", "", true},
      {"extra key", replace("\"theme\": 0", "\"theme\": 0, \"foo\": [1, {\"x\": 2}]"), false},
      {"extra key out of range", replace("\"theme\": 0", "\"theme\": 0, \"foo\": [1e400, \"\\ud800\"]"), false},
      {"lone surrogate in lang", replace("\"en\"", "\"\\ud800\""), true},
      {"keys reordered", "{\"server_url\":\"u\",\"index_file_content\":false,\"max_read_content_file_size\":1,"
                         "\"max_search_results\":2,\"ext\":{\"k\":\"v\"},\"exclude_index_path\":[],\"lang\":\"zh\","
                         "\"theme\":255}", false},
      {"array of eight", "[1, \"zh\", [\"a\"], {}, 5, 6, false, \"u\"]", false},
      {"array of seven", "[1, \"zh\", [\"a\"], {}, 5, 6, false]", true},
  };
  for (const auto& c : cases) {
    write(c.text);
    us::UserSetting s;
    EXPECT_EQ(load_fell_back(s), c.falls_back) << c.name;
    if (c.falls_back) {
      EXPECT_EQ(s, us::default_user_setting()) << c.name;
      EXPECT_EQ(contents(), kGoldenDefaults) << c.name;
    } else {
      EXPECT_NE(contents(), "<missing>") << c.name;
    }
  }
}

TEST_F(UserSettingFile, ParsedValuesAndExtraKeyDroppedAtNextSave) {
  write("[1, \"zh\", [\"a\"], {\"k\": \"v\", \"k\": \"w\"}, 5, 18446744073709551615, false, \"u\"]");
  us::UserSetting s;
  ASSERT_FALSE(load_fell_back(s));
  EXPECT_EQ(s.theme, 1);
  EXPECT_EQ(s.lang, "zh");
  EXPECT_EQ(s.exclude_index_path, std::vector<std::string>{"a"});
  EXPECT_EQ(s.ext.at("k"), "w");
  EXPECT_EQ(s.max_read_content_file_size, UINT64_MAX);
  EXPECT_FALSE(s.index_file_content);

  std::string with_extra = kGoldenDefaults;
  with_extra.insert(1, "\"foo\": 1,");
  write(with_extra);
  ASSERT_FALSE(load_fell_back(s));
  EXPECT_EQ(contents(), with_extra);  // loading alone does not rewrite
  ASSERT_TRUE(us::save_user_setting_to(s, path_));
  EXPECT_EQ(contents(), kGoldenDefaults);
}

TEST_F(UserSettingFile, ParseErrorsNameTheProblem) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"theme\": 300}", "invalid value: integer `300`, expected u8 at line 1 column 13"},
      {"{\"theme\": 0}", "missing field `lang` at line 1 column 12"},
      {"{\"theme\": 0, \"theme\": 1}", "duplicate field `theme` at line 1 column 20"},
      {"{\"lang\": 5}", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {"{\"ext\": {\"a\": null}}", "invalid type: null, expected a string at line 1 column 15"},
      {"7", "invalid type: integer `7`, expected struct UserSetting at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = us::user_setting_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

// Each step of the replacement fails in turn: before the rename the old file stays
// whole and no temporary file is left; a failed folder sync comes after the new
// content is in place, and is still reported.
TEST_F(UserSettingFile, FailedSaveLeavesTheOldFileIntact) {
  write(kGoldenDefaults);
  us::UserSetting changed = us::default_user_setting();
  changed.theme = 2;
  const std::string text = us::user_setting_to_json(changed);
  const std::vector<std::string> only_file{"preference.json"};
  for (long step = 1; step <= 3; ++step) {
    auto plan = std::make_shared<tessera::testing::FaultPlan>();
    plan->fail_at = step;
    tessera::testing::FaultyAtomicWriteOps ops(plan);
    EXPECT_FALSE(us::save_user_setting_to(changed, path_, ops)) << step;
    EXPECT_EQ(contents(), kGoldenDefaults) << step;
    EXPECT_EQ(folder_entries(), only_file) << step;
  }
  auto plan = std::make_shared<tessera::testing::FaultPlan>();
  plan->fail_at = 4;
  tessera::testing::FaultyAtomicWriteOps ops(plan);
  EXPECT_FALSE(us::save_user_setting_to(changed, path_, ops));
  EXPECT_EQ(plan->syncs.load(), 1);
  EXPECT_EQ(contents(), text);
  EXPECT_EQ(folder_entries(), only_file);
}

TEST_F(UserSettingFile, TemporaryFileIsNamedAfterTheSettingsFile) {
  auto plan = std::make_shared<tessera::testing::FaultPlan>();
  tessera::testing::FaultyAtomicWriteOps ops(plan);
  ASSERT_TRUE(us::save_user_setting_to(us::default_user_setting(), path_, ops));
  const std::string name = ops.renamed_from.filename().string();
  ASSERT_EQ(name.size(), std::string_view("preference.json.tmp").size() + 6) << name;
  EXPECT_TRUE(name.starts_with("preference.json.tmp")) << name;
  for (char c : name.substr(name.size() - 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  EXPECT_EQ(ops.renamed_from.parent_path(), dir_);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"preference.json"});
}

// Every text of the record must be UTF-8 to be saved: a change holding anything else is
// refused and the file keeps every earlier value.
TEST_F(UserSettingFile, TextsThatAreNotUtf8AreNeverSaved) {
  us::UserSetting earlier = us::default_user_setting();
  earlier.theme = 2;
  earlier.ext = {{"md", "text"}};
  ASSERT_TRUE(us::save_user_setting_to(earlier, path_));
  const std::function<void(us::UserSetting&)> changes[] = {
      [](us::UserSetting& s) { s.lang = "fr\xC3"; },
      [](us::UserSetting& s) { s.exclude_index_path.push_back("\xff"); },
      [](us::UserSetting& s) { s.ext["md"] = "\xED\xA0\x80"; },
      [](us::UserSetting& s) { s.ext["\x80"] = "x"; },
      [](us::UserSetting& s) { s.server_url = "https://\xfe"; },
  };
  for (const auto& change : changes) {
    us::UserSetting s = earlier;
    change(s);
    EXPECT_FALSE(us::user_setting_texts_are_utf8(s));
    EXPECT_FALSE(us::save_user_setting_to(s, path_));
    EXPECT_EQ(us::load_user_setting(path_), earlier);
  }
}

TEST_F(UserSettingFile, SaveCreatesMissingFolderAndRoundTrips) {
  us::UserSetting s = us::default_user_setting();
  s.lang = "zh-CN \"引号\" \\ \n";
  s.ext = {{"b", "2"}, {"a", "\x01"}};
  s.exclude_index_path.clear();
  const std::string nested = (dir_ / "x" / "y" / "preference.json").string();
  ASSERT_TRUE(us::save_user_setting_to(s, nested));
  auto text = trovia::platform::read_file(nested, us::kMaxPreferenceFileBytes);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"exclude_index_path\": [],"), std::string::npos);
  EXPECT_NE(text->find("\\u0001"), std::string::npos);
  auto back = us::user_setting_from_json(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
}

}  // namespace
