/*
 * Checks how the settings record is read from, repaired in and written back to its JSON file, from
 * the strict parser up to the lazily loaded settings a running program shares between threads.
 * Each test works in a temporary folder of its own, puts a text on disk, loads or saves through
 * the public functions, then compares the record, the file's bytes, the folder's entries, the
 * printed fallback line and the log. Sound files must stay untouched; damaged ones must be
 * salvaged, copied aside and rewritten. Save failures are injected through replaceable write
 * operations, so every step before and after the rename can be tested. The last tests keep one
 * settings object alive while the file changes beneath it.
 */
#include <algorithm>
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
#include "tessera/log/log.h"
#include "tests/support/faulty_atomic_write.h"

namespace us = trovia::user_setting;
namespace fs = std::filesystem;

namespace {

// Compared byte for byte with what is written, so key order, the two-space indent and the absence
// of a final newline are all part of the expected format. Several tests also edit this text by
// searching for fragments such as "theme": 0, and depend on the exact spacing.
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

// Gives each test a fresh folder with the path of a preference.json in it that does not exist yet;
// a test that needs a file writes it first.
class UserSettingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test processes that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("trovia-us-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    path_ = (dir_ / "preference.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // bytes are on disk before the next load. Binary mode keeps the platform from translating
  // newlines, which would upset the byte comparisons.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  // Any failed read gives "<missing>", which equals no settings text, so a vanished file shows up
  // as a plain mismatch.
  std::string contents() const { return trovia::platform::read_file(path_, us::kMaxPreferenceFileBytes).value_or("<missing>"); }
  // The iteration order is unspecified. Callers therefore compare with a list of one name or
  // filter the names, and do not rely on positions.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  // Loads and returns whether the fallback line was printed.
  bool load_fell_back(us::UserSetting& out) {
    ::testing::internal::CaptureStdout();
    // The whole output must be the fallback line and nothing else; extra output makes the result
    // false as well. GoogleTest allows one stdout capture at a time, so this helper must not be
    // called while a test has its own capture open.
    out = us::load_user_setting(path_);
    return ::testing::internal::GetCapturedStdout() == std::string(us::kLoadFailedLine) + "\n";
  }

  fs::path dir_;
  std::string path_;
};

// Eight threads race for the first read of one shared object. A single fallback line in the output
// shows that the first load ran once, and the count of eight shows that no thread saw a
// half-filled record.
TEST_F(UserSettingFile, FirstUseWritesGoldenDefaultsAndPrintsOnceAcrossThreads) {
  // The folder "sub" does not exist, so the first read has to create it as well as the file.
  us::LazyUserSetting setting((dir_ / "sub" / "preference.json").string());
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  // Atomic because the threads raise it concurrently.
  std::atomic<int> defaults_seen{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (setting.read()->max_search_results == 100) ++defaults_seen;
    });
  // All threads must have ended before the output is collected, or a late line would escape the
  // capture.
  for (auto& t : threads) t.join();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(us::kLoadFailedLine) + "\n");
  EXPECT_EQ(defaults_seen.load(), 8);
  EXPECT_EQ(trovia::platform::read_file(setting.path(), us::kMaxPreferenceFileBytes).value_or(""), kGoldenDefaults);
  EXPECT_EQ(us::user_setting_to_json(us::default_user_setting()), kGoldenDefaults);
}

// Files that the strict reader takes as they are.
TEST_F(UserSettingFile, SoundFilesLoadAsWritten) {
  const std::string good = kGoldenDefaults;
  // The fragment must occur in the text: an unsuccessful find gives npos, and std::string::replace
  // then throws out_of_range.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // An unknown key is skipped without converting its value, so 1e400, too large for a double, and
  // a lone surrogate do no harm there. The reordered case uses 255, the largest theme an unsigned
  // byte holds. The array form carries no keys and takes its eight values in the order of the
  // record's fields.
  const std::pair<std::string, std::string> cases[] = {
      {"golden", good},
      {"extra key", replace("\"theme\": 0", "\"theme\": 0, \"foo\": [1, {\"x\": 2}]")},
      {"extra key out of range", replace("\"theme\": 0", "\"theme\": 0, \"foo\": [1e400, \"\\ud800\"]")},
      {"keys reordered", "{\"server_url\":\"u\",\"index_file_content\":false,\"max_read_content_file_size\":1,"
                         "\"max_search_results\":2,\"ext\":{\"k\":\"v\"},\"exclude_index_path\":[],\"lang\":\"zh\","
                         "\"theme\":255}"},
      {"array of eight", "[1, \"zh\", [\"a\"], {}, 5, 6, false, \"u\"]"},
  };
  for (const auto& [name, text] : cases) {
    write(text);
    us::UserSetting s;
    EXPECT_FALSE(load_fell_back(s)) << name;
    // The expected record comes from the strict parser, so this checks that loading agrees with
    // it. The result is dereferenced unchecked, which means every text in the table has to parse.
    EXPECT_EQ(s, *us::user_setting_from_json(text)) << name;
    EXPECT_EQ(contents(), text) << name;  // loading alone does not rewrite
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"preference.json"}) << name;
  }
}

// A damaged file keeps every value that can be read (the others are the
// defaults), is logged at Error, copied aside byte for byte and then replaced by
// what was kept, so that the next start reads it as sound.
TEST_F(UserSettingFile, DamagedFileKeepsEveryValueThatCanBeRead) {
  // Every field is moved away from its default, so that a value kept from the file can be told
  // from one that was filled in.
  us::UserSetting mine = us::default_user_setting();
  mine.theme = 3;
  mine.lang = "fr";
  mine.exclude_index_path.push_back("/home/ann/private");
  mine.ext = {{"auto_update", "1"}, {"k", "v"}};
  mine.max_search_results = 500;
  mine.max_read_content_file_size = 1024;
  mine.index_file_content = false;
  mine.server_url = "https://example.org";
  const std::string good = us::user_setting_to_json(mine);
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    // Reports a fragment that no longer matches the serialised text by name, before the replace
    // below throws on it.
    EXPECT_NE(s.find(from), std::string::npos) << from;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Keeps the text up to and including the given fragment. Cutting after "max_search_results": 500
  // drops the comma and everything behind it.
  auto cut_after = [&](const std::string& at) { return good.substr(0, good.find(at) + at.size()); };
  const us::UserSetting defaults = us::default_user_setting();
  using Edit = std::function<void(us::UserSetting&)>;
  // Starts from the customised record, not from the defaults, and applies the edits in order. Each
  // edit puts back the default of a field that the damage makes unreadable, so the fields not
  // edited are the ones that must survive.
  auto from_defaults = [&](std::initializer_list<Edit> edits) {
    us::UserSetting s = mine;
    for (const auto& e : edits) e(s);
    return s;
  };
  const Edit default_theme = [&](us::UserSetting& s) { s.theme = defaults.theme; };
  const Edit default_lang = [&](us::UserSetting& s) { s.lang = defaults.lang; };
  const Edit default_url = [&](us::UserSetting& s) { s.server_url = defaults.server_url; };
  // Resets every field that follows the exclusion list in the file, which is what a cut inside
  // that list loses.
  const Edit default_tail = [&](us::UserSetting& s) {
    s.ext = defaults.ext;
    s.max_search_results = defaults.max_search_results;
    s.max_read_content_file_size = defaults.max_read_content_file_size;
    s.index_file_content = defaults.index_file_content;
    s.server_url = defaults.server_url;
  };
  // Pairs a damaged text with the record that must come out of it. In the cut exclusion list three
  // entries are readable; the seven missing defaults are added to make the ten default entries,
  // while /home/ann/private, which stood after the cut, is gone. A wrong element inside a complete
  // list costs that element alone.
  struct Case {
    std::string name;
    std::string text;
    us::UserSetting expected;
  } cases[] = {
      {"theme 300", replace("\"theme\": 3", "\"theme\": 300"), from_defaults({default_theme})},
      {"theme -1", replace("\"theme\": 3", "\"theme\": -1"), from_defaults({default_theme})},
      {"lang a number", replace("\"lang\": \"fr\"", "\"lang\": 5"), from_defaults({default_lang})},
      {"fractional", replace("\"max_search_results\": 500", "\"max_search_results\": 1.5"),
       from_defaults({[&](us::UserSetting& s) { s.max_search_results = 100; }})},
      {"missing server_url", replace(",\n  \"server_url\": \"https://example.org\"", ""), from_defaults({default_url})},
      {"key case", replace("\"lang\"", "\"Lang\""), from_defaults({default_lang})},
      {"null in ext", replace("\"k\": \"v\"", "\"k\": null"),
       from_defaults({[](us::UserSetting& s) { s.ext.erase("k"); }})},
      {"number in the exclusion list", replace("\"/home/ann/private\"", "7"),
       from_defaults({[](us::UserSetting& s) { s.exclude_index_path.pop_back(); }})},
      {"duplicate key: the first holds", replace("\"lang\": \"fr\"", "\"lang\": \"fr\", \"lang\": \"de\""), mine},
      {"byte-order mark", "\xEF\xBB\xBF" + good, mine},
      {"trailing garbage", good + "x", mine},
      {"second object", good + "{}", mine},
      // The syntax breaks: the keys after the break are found by their member lines.
      {"bytes overwritten in lang", replace("\"lang\": \"fr\",", "\"lang\": #\x01\x02 fr\","),
       from_defaults({default_lang})},
      {"not utf-8 in lang", replace("\"fr\"", "\"\xff\""), from_defaults({default_lang})},
      {"lone surrogate in lang", replace("\"fr\"", "\"\\ud800\""), from_defaults({default_lang})},
      // Cut short: what was read stays, the rest are the defaults; a list cut short
      // gets the default entries it lacks back, so no default exclusion is lost.
      {"truncated after max_search_results", cut_after("\"max_search_results\": 500"),
       from_defaults({[&](us::UserSetting& s) {
         // The reset has to come first, since it also overwrites ext and the search limit, which
         // stood before the cut. Restoring these two leaves the read limit, the content flag and
         // the server address at their defaults.
         default_tail(s);
         s.ext = mine.ext;
         s.max_search_results = 500;
       }})},
      {"truncated inside the exclusion list", cut_after("\"**/.git/**\","),
       from_defaults({default_tail, [&](us::UserSetting& s) { s.exclude_index_path = defaults.exclude_index_path; }})},
      {"empty file", "", defaults},
      {"not json", "\x01garbage", defaults},
      {"array of seven", "[1, \"zh\", [\"a\"], {}, 5, 6, false]", [&] {
         // Seven values leave only server_url without one. The list here is complete, so it stays
         // as {"a"} and no default entries are added, unlike a list that is cut short.
         us::UserSetting s = defaults;
         s.theme = 1;
         s.lang = "zh";
         s.exclude_index_path = {"a"};
         s.max_search_results = 5;
         s.max_read_content_file_size = 6;
         s.index_file_content = false;
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies left by the previous case would otherwise be counted below, where exactly one is
    // expected.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    write(c.text);
    // Opened anew for each case and before the load, so the single message counted below belongs
    // to this case.
    tessera::log::ScopedCapture capture(tessera::log::Level::Error);
    us::UserSetting s;
    EXPECT_TRUE(load_fell_back(s));
    EXPECT_EQ(s, c.expected);
    // The repaired file holds the salvaged record in its normal form, including the fields that
    // were filled in.
    EXPECT_EQ(contents(), us::user_setting_to_json(c.expected));
    const auto messages = capture.messages();
    // An ASSERT, because the lines below index the first message; the same holds for the list of
    // copies.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("damaged settings file " + path_ + ": ")) << messages[0];
    // The copy holds the damaged bytes and is named in the log line.
    std::vector<std::string> copies;
    for (const auto& name : folder_entries())
      if (name.starts_with(std::string("preference.json") + std::string(us::kDamagedCopyInfix))) copies.push_back(name);
    ASSERT_EQ(copies.size(), 1u);
    // The copy is compared with the damaged text itself, control bytes included, so it must be
    // made before the file is rewritten. A failed read compares unequal.
    EXPECT_EQ(trovia::platform::read_file((dir_ / copies[0]).string(), us::kMaxPreferenceFileBytes), c.text);
    EXPECT_NE(messages[0].find("a copy of it is kept at " + (dir_ / copies[0]).string()), std::string::npos)
        << messages[0];
    // The next start finds a sound file.
    us::UserSetting again;
    // Loads once more without touching the file. No fallback line this time proves that the repair
    // on disk parses strictly, and not merely that the record in memory was right.
    EXPECT_FALSE(load_fell_back(again));
    EXPECT_EQ(again, c.expected);
  }
}

// Damages two fields at once: the message quotes the parser's first error only, yet lists both
// fields as not read.
TEST_F(UserSettingFile, LogNamesTheValuesThatCouldNotBeRead) {
  std::string text = kGoldenDefaults;
  // The length 10 covers "theme": 0 with its quotes, colon, space and digit; the 24 below covers
  // the address with its two quotes.
  text.replace(text.find("\"theme\": 0"), 10, "\"theme\": 300");
  text.replace(text.find("\"https://api.trovia.app\""), 24, "null");
  write(text);
  tessera::log::ScopedCapture capture(tessera::log::Level::Error);
  us::UserSetting s;
  ASSERT_TRUE(load_fell_back(s));
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_TRUE(capture.messages()[0].starts_with(
      "damaged settings file " + path_ +
      ": invalid value: integer `300`, expected u8 at line 2 column 14; not read: theme, server_url (the defaults "
      "stand for them); a copy of it is kept at " + path_ + std::string(us::kDamagedCopyInfix)))
      << capture.messages()[0];
}

// Both situations yield the defaults and the fallback line, but they differ in the rest: a missing
// file is created without any log entry, while an unreadable one is logged and nothing is written
// in its place.
TEST_F(UserSettingFile, MissingFileIsTheFirstRunAndUnreadableOneIsLeftAlone) {
  tessera::log::ScopedCapture capture(tessera::log::Level::Error);
  us::UserSetting s;
  EXPECT_TRUE(load_fell_back(s));
  EXPECT_EQ(s, us::default_user_setting());
  EXPECT_EQ(contents(), kGoldenDefaults);
  EXPECT_TRUE(capture.messages().empty());

  // A folder where the file should be cannot be read, copied or replaced.
  fs::remove(path_);
  // A folder under the file's name makes reading fail for a reason other than absence.
  fs::create_directory(path_);
  EXPECT_TRUE(load_fell_back(s));
  EXPECT_EQ(s, us::default_user_setting());
  EXPECT_TRUE(fs::is_directory(path_));
  // The count covers both loads, so the first one must have added nothing.
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_TRUE(capture.messages()[0].starts_with("cannot read the settings file " + path_)) << capture.messages()[0];
}

TEST_F(UserSettingFile, ParsedValuesAndExtraKeyDroppedAtNextSave) {
  // A repeated key inside ext is accepted and its last value holds, whereas a repeated field of
  // the record itself is an error. The sixth value is 2^64 - 1, the largest the field can hold,
  // and must not pass through a double, which would round it.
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
  // Position 1 is just behind the opening brace, so the extra key becomes the first member.
  with_extra.insert(1, "\"foo\": 1,");
  write(with_extra);
  ASSERT_FALSE(load_fell_back(s));
  EXPECT_EQ(contents(), with_extra);  // loading alone does not rewrite
  // The record has no place for the unknown key, so saving what was loaded writes the plain
  // defaults.
  ASSERT_TRUE(us::save_user_setting_to(s, path_));
  EXPECT_EQ(contents(), kGoldenDefaults);
}

// Fixes message wording and columns, which count from 1. A number is reported at its last digit:
// in {"theme": 300} it takes columns 11 to 13, hence 13. A duplicate is reported at the closing
// quote of the second key, column 20, a missing field at the closing brace, and null at its first
// letter.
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
  // A fresh plan for each round makes exactly the step with that number fail. Steps 1 to 3 come
  // before the rename, so both the old bytes and the folder's single entry must be unchanged.
  for (long step = 1; step <= 3; ++step) {
    auto plan = std::make_shared<tessera::testing::FaultPlan>();
    plan->fail_at = step;
    tessera::testing::FaultyAtomicWriteOps ops(plan);
    EXPECT_FALSE(us::save_user_setting_to(changed, path_, ops)) << step;
    EXPECT_EQ(contents(), kGoldenDefaults) << step;
    EXPECT_EQ(folder_entries(), only_file) << step;
  }
  auto plan = std::make_shared<tessera::testing::FaultPlan>();
  // Step 4 comes after the rename: the call reports failure although the new text is already in
  // place. A caller must not take a failed save as proof that the file is unchanged.
  plan->fail_at = 4;
  tessera::testing::FaultyAtomicWriteOps ops(plan);
  EXPECT_FALSE(us::save_user_setting_to(changed, path_, ops));
  EXPECT_EQ(plan->syncs.load(), 1);
  EXPECT_EQ(contents(), text);
  EXPECT_EQ(folder_entries(), only_file);
}

// The plan injects no failure here; the operations serve to record which path was renamed, since
// the temporary file is gone by the time the save returns.
TEST_F(UserSettingFile, TemporaryFileIsNamedAfterTheSettingsFile) {
  auto plan = std::make_shared<tessera::testing::FaultPlan>();
  tessera::testing::FaultyAtomicWriteOps ops(plan);
  ASSERT_TRUE(us::save_user_setting_to(us::default_user_setting(), path_, ops));
  const std::string name = ops.renamed_from.filename().string();
  // The fixed part has 19 characters and six more follow, 25 in all. The size is asserted first
  // because the substring below would throw on a name shorter than six.
  ASSERT_EQ(name.size(), std::string_view("preference.json.tmp").size() + 6) << name;
  EXPECT_TRUE(name.starts_with("preference.json.tmp")) << name;
  for (char c : name.substr(name.size() - 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  // The temporary file has to lie beside its target, because a rename can replace a file in one
  // step only within a single file system.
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
  // One change for each place that holds text, map keys included. The bytes are a lead byte
  // without its continuation, 0xFF and 0xFE, which never occur in UTF-8, a lone continuation byte,
  // and ED A0 80, the encoding of the surrogate U+D800.
  const std::function<void(us::UserSetting&)> changes[] = {
      [](us::UserSetting& s) { s.lang = "fr\xC3"; },
      [](us::UserSetting& s) { s.exclude_index_path.push_back("\xff"); },
      [](us::UserSetting& s) { s.ext["md"] = "\xED\xA0\x80"; },
      [](us::UserSetting& s) { s.ext["\x80"] = "x"; },
      [](us::UserSetting& s) { s.server_url = "https://\xfe"; },
  };
  for (const auto& change : changes) {
    // Each change starts from the saved record, so a refusal can be put down to that one text.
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
  // An empty list must stay empty after the round trip and not be refilled with the default
  // exclusions.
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

namespace {

// The running program's settings follow the file when another process saves
// it: each change, however quickly it follows the last one and even when it
// leaves the file's size as it was, is seen by the next reader.
TEST_F(UserSettingFile, ReadersSeeEveryChangeAnotherWriterSaves) {
  us::LazyUserSetting running(path_);
  ::testing::internal::CaptureStdout();
  // The first read finds no file and writes the defaults, so the rounds below start from a file
  // that exists.
  ASSERT_EQ(running.read()->theme, 0);
  ::testing::internal::GetCapturedStdout();
  us::UserSetting other = us::default_user_setting();
  for (int round = 1; round <= 60; ++round) {
    // Theme always differs from the round before, also across 9, 0, 1, so each save is a real
    // change. A reader comparing sizes alone would miss rounds 1 to 6.
    other.theme = static_cast<std::uint8_t>(round % 10);  // the same length each time
    if (round % 7 == 0) other.exclude_index_path.push_back("/excluded/" + std::to_string(round));
    ASSERT_TRUE(us::save_user_setting_to(other, path_));
    ASSERT_EQ(*running.read(), other) << "round " << round;
  }
}

// A file damaged while the program runs: the values that can be read are taken
// in, the others keep the values in use (not the defaults), and the file is
// copied aside and repaired. A file deleted meanwhile is written again.
TEST_F(UserSettingFile, RunningProgramSalvagesADamagedFileOverTheValuesInUse) {
  us::LazyUserSetting running(path_);
  us::UserSetting in_use = us::default_user_setting();
  in_use.lang = "fr";
  in_use.max_search_results = 700;
  ASSERT_TRUE(us::save_user_setting_to(in_use, path_));
  // Loads the custom values before the damage is done, which makes them the values in use that
  // must fill the gap later.
  ASSERT_EQ(*running.read(), in_use);
  ::testing::internal::CaptureStdout();

  us::UserSetting changed = in_use;
  changed.theme = 4;
  std::string text = us::user_setting_to_json(changed);
  // The search limit becomes a string and cannot be read. The expected result takes theme 4 from
  // the damaged file and keeps 700 from memory; falling back to the default would give 100.
  text.replace(text.find("\"max_search_results\": 700"), 25, "\"max_search_results\": \"x\"");
  write(text);
  tessera::log::ScopedCapture capture(tessera::log::Level::Error);
  EXPECT_EQ(*running.read(), changed);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_NE(capture.messages()[0].find("not read: max_search_results (the values in use stand for them)"),
            std::string::npos)
      << capture.messages()[0];
  EXPECT_EQ(contents(), us::user_setting_to_json(changed));
  const auto entries = folder_entries();
  EXPECT_EQ(std::ranges::count_if(entries, [](const std::string& name) {
              return name.starts_with("preference.json" + std::string(us::kDamagedCopyInfix));
            }),
            1);

  // With the file gone, the next read keeps the values in use and writes them out again, where a
  // first load would have written the defaults.
  fs::remove(path_);
  EXPECT_EQ(*running.read(), changed);
  EXPECT_EQ(contents(), us::user_setting_to_json(changed));
  // The fallback line belongs to the first load alone.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
