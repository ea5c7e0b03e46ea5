// `trovia --invoke` as a script sees it: the built program, run in a fresh
// application-data folder, with its standard output and error captured apart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/query/search_content.h"
#include "src/idx_store/query/search_files.h"
#include "src/idx_store/query/search_paginated.h"
#include "src/idx_store/query/search_paths.h"
#include "src/idx_store/utils/file_view.h"
#include "src/ui/headless_app.h"
#include "src/ui/invoke_cli.h"
#include "tessera/json/reader.h"
#include "tests/support/child_process.h"
#include "tests/support/set_up.h"
#include "tests/trovia/ui/command_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace trovia::ui {
namespace {

using tessera::testing::read_file;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs `trovia --invoke <args>` with its application-data folder inside `home`, and
// the variables `extra` ("NAME=value") set.
Outcome run_invoke(const tessera::testing::TempDir& home, std::vector<std::string> args,
                   std::vector<std::string> extra = {}, const std::string& program = TROVIA_APP) {
  const std::string out_path = home.sub("stdout");
  const std::string err_path = home.sub("stderr");
  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  args.insert(args.begin(), "--invoke");
  // Both variables that may name the application-data folder, so that one the
  // test process set for itself is not inherited; and a runtime folder of its own,
  // so that a program the user runs is not asked.
  std::filesystem::create_directories(home.sub("run"));
  std::filesystem::permissions(home.sub("run"), std::filesystem::perms::owner_all);
  std::vector<std::string> env = {"XDG_DATA_HOME=" + home.sub("data"), "LOCALAPPDATA=" + home.sub("data"),
                                  "XDG_RUNTIME_DIR=" + home.sub("run")};
  env.insert(env.end(), extra.begin(), extra.end());
  const pid_t pid = tessera::testing::spawn_program(program, args, env, out_fd, err_fd);
  ::close(out_fd);
  ::close(err_fd);
  const int status = tessera::testing::wait_exit_status(pid);
  return Outcome{status, read_file(out_path), read_file(err_path)};
}

// The text of every log file the runs in `home` wrote.
std::string logs_of(const tessera::testing::TempDir& home) {
  std::string text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.sub("data"))) {
    if (entry.path().extension() == ".log") text += read_file(entry.path());
  }
  return text;
}

TEST(InvokeCli, StandardOutputHoldsTheReplyAlone) {
  // Each start writes its start-up records, one of them at a level the console shows.
  constexpr std::string_view kStartRecord = "当前运行模式";
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* out;
  };
  const Row rows[] = {
      {{"change_theme", R"({"theme":4})"}, 0, "null\n"},
      {{"get_theme"}, 0, "4\n"},
      {{"get_them"}, 2, ""},
  };
  tessera::testing::TempDir home("trovia-invoke");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    const Outcome run = run_invoke(home, row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(run.out, row.out);
    EXPECT_NE(run.err.find(kStartRecord), std::string::npos) << run.err;
  }
  EXPECT_NE(logs_of(home).find(kStartRecord), std::string::npos);
}

// A setter whose save fails exits 1 with the failure, not 0 with null.
TEST(InvokeCli, ASaveThatFailsExitsOneWithTheError) {
  tessera::testing::TempDir home("trovia-invoke");
  const std::string preference = home.sub("data/com.trovia/preference.json");
  std::filesystem::create_directories(preference);  // a folder in its place cannot be replaced
  const Outcome run = run_invoke(home, {"change_theme", R"({"theme":3})"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("\"cannot save the settings to " + preference + ": Is a directory (os error 21)\"\n"),
            std::string::npos)
      << run.err;
}

// The running program (here this process's commands over the same file) sees
// at once what `trovia --invoke` setters save, and its own next change keeps them.
TEST(InvokeCli, TheRunningProgramsGettersSeeWhatItSaves) {
  tessera::testing::TempDir home("trovia-invoke");
  user_setting::LazyUserSetting running(home.sub("data/com.trovia/preference.json"));
  CommandEnv env(running, std::make_shared<platform::MemoryCredentialStore>());
  auto get = [&](std::string_view name) { return testing::CommandFixture::call_on(env, name).value_or("<error>"); };
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(get("get_max_search_results"), "100");
  ::testing::internal::GetCapturedStdout();
  for (int round = 1; round <= 5; ++round) {
    const std::string n = std::to_string(100 + round * 20);
    ASSERT_EQ(run_invoke(home, {"change_max_search_results", R"({"maxSearchResults":)" + n + "}"}).status, 0);
    EXPECT_EQ(get("get_max_search_results"), n) << "round " << round;
  }
  ASSERT_EQ(run_invoke(home, {"add_exclude_path", R"({"path":"/home/ann/private"})"}).out, "0\n");
  EXPECT_TRUE(get("get_exclude_paths").ends_with(R"(,"/home/ann/private"])")) << get("get_exclude_paths");
  EXPECT_EQ(testing::CommandFixture::call_on(env, "change_theme", R"({"theme":2})"), reply_null());
  const Outcome after = run_invoke(home, {"get_exclude_paths"});
  EXPECT_TRUE(after.out.ends_with(",\"/home/ann/private\"]\n")) << after.out;
  EXPECT_EQ(run_invoke(home, {"get_max_search_results"}).out, "200\n");
}

TEST(InvokeCli, WithoutANameOrWithAnExtraArgumentItGivesItsUsage) {
  tessera::testing::TempDir home("trovia-invoke");
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"get_theme", "{}", "extra"}}) {
    const Outcome run = run_invoke(home, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kInvokeUsage);
  }
  // It did not start the program: nothing was logged.
  EXPECT_FALSE(std::filesystem::exists(home.sub("data")));
}

TEST(InvokeCli, KnowsItsVersionButHasNoWindow) {
  tessera::testing::TempDir home("trovia-invoke");
  const Outcome version = run_invoke(home, {"get_app_version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_TRUE(std::regex_match(version.out, std::regex(R"("\d+\.\d+\.\d+[-+.\w]*"\n)"))) << version.out;
  for (const char* command : {"show_main_window", "is_window_visible"}) {
    const Outcome run = run_invoke(home, {command});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(kNeedsWindowText), std::string::npos) << run.err;
  }
}

// A command-line call that sends nothing, reads no token and packs no log loads none of
// the program's modules, nor what they link (GTK and WebKit; libcurl and its TLS;
// libsecret and GLib; libarchive and its compression and access-control libraries):
// the dynamic loader's own account of the files it opened (LD_DEBUG=files) names none.
TEST(InvokeCli, LoadsNoDesktopLibrary) {
  tessera::testing::TempDir home("trovia-invoke");
  const Outcome theme = run_invoke(home, {"get_theme"}, {"LD_DEBUG=files"});
  EXPECT_EQ(theme.status, 0) << theme.err;
  EXPECT_NE(theme.err.find("file=libfmt"), std::string::npos) << "the loader reported no file";
  for (const char* library :
       {"trovia-desktop", "libgtk-3", "libwebkit2gtk", "libgdk-3", "libayatana", "trovia-network", "libcurl", "libssl",
        "libgnutls", "libkrb5", "libldap", "trovia-secrets", "libsecret", "libglib-2.0", "libgio-2.0", "trovia-archive",
        "libarchive", "libacl", "libnettle", "liblzma", "libzstd", "libbz2", "libxml2"})
    EXPECT_EQ(theme.err.find(library), std::string::npos) << library;
}

// The program alone in a folder, its network module missing or not one it may load: the
// log upload, which needs the module, fails with the module's path and why it was not
// loaded, and what needs no module still works.
TEST(InvokeCli, AFeatureWhoseModuleCannotBeLoadedSaysWhy) {
  namespace fs = std::filesystem;
  tessera::testing::TempDir home("trovia-invoke");
  const fs::path folder = home.sub("program");
  fs::create_directories(folder);
  const fs::path program = folder / "trovia";
  fs::copy_file(TROVIA_APP, program);
  const fs::path module = folder / "trovia-network.so";
  const fs::path built_module = fs::path(TROVIA_APP).parent_path() / "trovia-network.so";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* why;
  };
  const Case cases[] = {
      {"missing", [] {}, "cannot be opened"},
      {"writable by others",
       [&] {
         fs::copy_file(built_module, module);
         fs::permissions(module, fs::perms::owner_all | fs::perms::group_write);
       },
       "is writable by others"},
      {"a link",
       [&] {
         fs::remove(module);
         fs::create_symlink(built_module, module);
       },
       "cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const Outcome upload = run_invoke(home, {"upload_logs", R"({"username":"u","serverUrl":"https://127.0.0.1:9"})"},
                                      {}, program.string());
    EXPECT_EQ(upload.status, 1);
    EXPECT_NE(upload.err.find("the network module " + module.string()), std::string::npos) << upload.err;
    EXPECT_NE(upload.err.find(c.why), std::string::npos) << upload.err;
    EXPECT_EQ(run_invoke(home, {"get_theme"}, {}, program.string()).status, 0);
  }
}

// Under a 022 umask, the start of the program makes the application-data folder
// of an older version private (0700, every entry without group and other bits,
// links not followed), and what its commands then write is the owner's alone:
// settings, logs, the index and the state store.
TEST(InvokeCli, ApplicationDataIsTheOwnersAlone) {
  namespace fs = std::filesystem;
  tessera::testing::TempDir home("trovia-invoke");
  const fs::path app = home.sub("data/com.trovia");
  fs::create_directories(app / "troviacachedata" / "old");
  tessera::testing::write_file((app / "preference.json").string(), "{}");
  tessera::testing::write_file((app / "troviacachedata" / "old" / "left.store").string(), "document text");
  const fs::path shared_file = home.sub("shared.txt"), shared_dir = home.sub("shared");
  tessera::testing::write_file(shared_file.string(), "not the program's");
  fs::create_directories(shared_dir);
  tessera::testing::write_file((shared_dir / "inside.txt").string(), "not the program's");
  fs::create_symlink(shared_file, app / "link-to-file");
  fs::create_directory_symlink(shared_dir, app / "link-to-folder");
  const auto open_modes = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
  for (const fs::path& p : {app, app / "troviacachedata", app / "troviacachedata" / "old", shared_dir}) {
    fs::permissions(p, open_modes);
  }
  for (const fs::path& p : {app / "preference.json", app / "troviacachedata" / "old" / "left.store", shared_file,
                            shared_dir / "inside.txt"}) {
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }

  const mode_t old_mask = ::umask(022);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"change_theme", R"({"theme":2})"}, {"log_from_frontend", R"({"level":"error","message":"m"})"},
        {"search", R"({"kw":"report"})"}, {"walk_metrics"}}) {
    const Outcome run = run_invoke(home, args);
    EXPECT_EQ(run.status, 0) << args.front() << ": " << run.err;
  }
  ::umask(old_mask);

  EXPECT_EQ(fs::status(app).permissions() & fs::perms::all, fs::perms::owner_all);
  std::vector<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator(); ++it) {
    const fs::file_status status = it->symlink_status();
    seen.push_back(fs::relative(it->path(), app).string());
    if (fs::is_symlink(status)) continue;
    EXPECT_EQ(status.permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << seen.back() << " is open to others";
  }
  for (const char* made : {"log", "troviacachedata/idx/meta.json", "troviacachedata/old/left.store"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), made), seen.end()) << made;
  }
  // What the links lead to is not the program's: unchanged.
  EXPECT_EQ(fs::status(shared_dir).permissions() & fs::perms::all, open_modes);
  for (const fs::path& p : {shared_file, shared_dir / "inside.txt"}) {
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
        << p;
  }
}

// A background commit that never runs: the index changes only at commit_index.
class NoCommits : public idx_store::CommitPacer {
 public:
  bool pause(std::chrono::milliseconds) override { return false; }
};

std::unique_ptr<idx_store::IndexStore> open_store(const std::string& folder) {
  idx_store::StoreOptions options;
  options.pacer = std::make_shared<NoCommits>();
  options.request_reindex = [] {};
  auto store = idx_store::open_or_create_index(folder, options);
  tessera::testing::require_set_up(store);
  return std::move(*store);
}

TEST(InvokeCli, SearchesTheIndexOfItsDataFolder) {
  tessera::testing::TempDir home("trovia-invoke");
  // The settings this process reads while it indexes contents.
  ::setenv("LOCALAPPDATA", home.sub("settings").c_str(), 1);
  const std::string tree = home.sub("tree");
  std::filesystem::create_directories(tree + "/Reports");
  std::vector<idx_store::FileEntry> entries{{"Reports", tree + "/Reports", true, ""}};
  for (const char* name : {"report 2024.pdf", "report draft.docx", "budget.xlsx", "notes.md", "Report.md"}) {
    tessera::testing::write_file(tree + "/" + name, name);
    const std::string ext = std::filesystem::path(name).extension().string().substr(1);
    entries.push_back({name, tree + "/" + name, false, ext});
  }
  // The index `trovia --invoke` opens: the one of its application-data folder.
  const std::string index = home.sub("data/com.trovia/troviacachedata/idx");
  {
    auto store = open_store(index);
    idx_store::quick_add_document(*store, entries);
    tessera::testing::write_file(tree + "/minutes.txt", "the quarterly quokka budget");
    idx_store::add_document_with_content(*store, "minutes.txt", tree + "/minutes.txt", false, "txt");
    idx_store::commit_index(*store);
  }
  struct Row {
    std::vector<std::string> args;
    std::function<std::string(idx_store::IndexStore&)> direct;
  };
  namespace query = idx_store::query;
  namespace utils = idx_store::utils;
  const Row rows[] = {
      {{"search", R"({"kw":"report"})"},
       [](auto& s) { return utils::serialize_search_result(query::search_files(s, "report", 100, {}, {})); }},
      {{"search", R"({"kw":"report","isDirOpt":false,"extOpt":"md"})"},
       [](auto& s) { return utils::serialize_search_result(query::search_files(s, "report", 100, false, "md")); }},
      {{"suggest", R"({"kw":"rep"})"}, [](auto& s) { return testing::file_views_json(query::search_paths(s, "rep", 20)); }},
      {{"search_content", R"({"kw":"quokka"})"},
       [](auto& s) { return testing::file_views_json(query::search_content(s, "quokka", 50)); }},
      {{"search_local_paginated", R"({"kw":"report","pageNo":2,"pageSize":2,"sortField":"name","sortOrder":"asc"})"},
       [](auto& s) {
         query::PagedSearchRequest r;
         r.kw = "report";
         r.page_no = 2;
         r.page_size = 2;
         r.sort_field = "name";
         r.sort_order = "asc";
         return utils::serialize_paged_search_result(query::search_paginated(s, r, 100));
       }},
  };
  std::vector<std::string> replies;
  for (const Row& row : rows) {
    const Outcome run = run_invoke(home, row.args);
    EXPECT_EQ(run.status, 0) << run.err;
    replies.push_back(run.out);
  }
  EXPECT_NE(replies[0].find(R"("name":"report draft.docx")"), std::string::npos) << replies[0];
  EXPECT_NE(replies[1].find(R"("name":"Report.md")"), std::string::npos) << replies[1];
  EXPECT_EQ(replies[1].find(".pdf"), std::string::npos) << replies[1];
  EXPECT_NE(replies[3].find(R"("name":"minutes.txt")"), std::string::npos) << replies[3];
  // Byte for byte what the search service answers in this process.
  auto store = open_store(index);
  for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i], rows[i].direct(*store) + "\n") << i;
}

// Another process holds the index's writer lock (a program that is not answering
// on its channel, or a second command line): the commands that open the index
// reply an error, and never abort.
TEST(InvokeCli, ACommandThatCannotOpenTheIndexRepliesAnError) {
  tessera::testing::TempDir home("trovia-invoke");
  auto holder = open_store(home.sub("data/com.trovia/troviacachedata/idx"));
  const std::vector<std::string> commands[] = {
      {"search_local_paginated", R"({"kw":"report","pageNo":1,"pageSize":20})"},
      {"walk_metrics"},
      {"search", R"({"kw":"report"})"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    const Outcome run = run_invoke(home, args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    // The last line of standard error is the rejection: a JSON string naming the lock.
    std::string_view err = run.err;
    ASSERT_TRUE(err.ends_with("\n")) << run.err;
    err.remove_suffix(1);
    const std::string_view last = err.substr(err.rfind('\n') + 1);
    auto parsed = tessera::json::parse(last);
    ASSERT_TRUE(parsed && parsed->is_string()) << last;
    EXPECT_NE(parsed->str().find("LockBusy"), std::string::npos) << last;
  }
  // A command that needs no index is answered all the same.
  EXPECT_EQ(run_invoke(home, {"get_theme"}).status, 0);
}

}  // namespace
}  // namespace trovia::ui
