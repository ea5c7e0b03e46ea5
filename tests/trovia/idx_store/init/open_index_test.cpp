/*
 * Opens index folders in various states and checks what comes of it: a usable index is taken as it
 * is, an unusable one is rebuilt empty with a request for a reindex, and a folder that cannot be
 * created gives an error. Lock conflicts need a second process, so the executable starts itself
 * again in a child mode that answers by exit status. The later tests replace or empty the index
 * under a live store and check that its writer and reader both move to the new one.
 */
#include "src/idx_store/init/open_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "src/idx_store/indexing/file_documents.h"
#include "src/kv_store/kv_store.h"
#include "tessera/index/index.h"
#include "tessera/indexer/index_writer.h"
#include "tessera/log/log.h"
#include "tests/support/child_process.h"
#include "tests/trovia/idx_store/store_fixture.h"

namespace trovia::idx_store {
namespace {

namespace fs = std::filesystem;
using testing::open_quiet_store;

// Child mode: started with TROVIA_OPEN_CHILD_DIR, this executable opens that
// index through the lock retry before any test runs and reports through its exit
// status.
constexpr int kChildOpened = 10;
constexpr int kChildFailedAfterRetry = 11;
// A separate status for every other failure, so the parent's check for 11 cannot pass on an
// unrelated error.
constexpr int kChildOtherFailure = 12;
const int kOpenChild = [] {
  const char* dir = std::getenv("TROVIA_OPEN_CHILD_DIR");
  if (dir == nullptr) return 0;
  tessera::log::ScopedCapture capture(tessera::log::Level::Error);
  StoreOptions options;
  options.pacer = std::make_shared<testing::OneCyclePacer>();
  // With an empty callback a rebuild in the child would leave no reindex request behind.
  options.request_reindex = [] {};
  auto opened = try_open_index_with_lock_retry(dir, options);
  if (opened) ::_exit(kChildOpened);
  const auto lines = capture.messages();
  // Status 11 needs exactly two error lines, the conflict notice and then the final failure, with
  // the returned error equal to the second. A single line would mean that no retry was announced.
  const bool retried = lines.size() == 2 && lines[0] == "检测到索引锁冲突，尝试清理旧锁文件后重试..." &&
                       lines[1].starts_with("创建索引失败（重试后仍失败）: Failed to acquire Lockfile: LockBusy") &&
                       opened.error().message() == lines[1];
  ::_exit(retried ? kChildFailedAfterRetry : kChildOtherFailure);
}();

bool has_line(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(prefix); });
}

void add_and_commit(IndexStore& store, int count) {
  std::vector<FileEntry> entries;
  // Numbering restarts at 0 on each call and quick_add_document does not replace documents with
  // the same path, so counts add up: 3 documents plus a call for 2 gives 5, though /data/0.txt and
  // /data/1.txt then occur twice.
  for (int i = 0; i < count; ++i) entries.push_back({"f.txt", "/data/" + std::to_string(i) + ".txt", false, "txt"});
  quick_add_document(store, std::move(entries));
  commit_index(store);
}

// A folder holding a committed index of `count` documents, closed again.
void committed_index(const std::string& dir, int count) {
  auto store = open_quiet_store(dir);
  ASSERT_TRUE(store) << store.error().message();
  add_and_commit(**store, count);
}

TEST(OpenOrCreateIndex, EachStateOfTheFolder) {
  struct Row {
    const char* state;
    std::function<void(const std::string& dir)> prepare;
    std::vector<std::string> lines;  // expected log lines (prefixes), in order of appearance
    std::uint64_t documents;
    bool rebuilt;
  };
  const Row rows[] = {
      {"absent, parents too", [](const std::string&) {}, {}, 0, false},
      {"empty", [](const std::string& dir) { fs::create_directories(dir); }, {}, 0, false},
      {"a valid index, its lock file left by a closed writer",
       [](const std::string& dir) { committed_index(dir, 3); },
       {"成功打开现有索引: ", "索引验证通过"},
       3,
       false},
      {"meta.json damaged",
       [](const std::string& dir) {
         committed_index(dir, 3);
         std::ofstream(dir + "/meta.json", std::ios::trunc) << "{\"segments\": [";
       },
       {"打开现有索引失败: "},
       0,
       true},
      {"segment files missing",
       [](const std::string& dir) {
         // The metadata stays intact, so the index still opens and the damage shows only when a
         // reader is created.
         committed_index(dir, 3);
         for (const auto& e : fs::directory_iterator(dir))
           if (e.path().extension() == ".store" || e.path().extension() == ".term") fs::remove(e.path());
       },
       {"成功打开现有索引: ", "索引验证失败（无法创建 reader）: "},
       0,
       true},
      {"meta.json deleted, the segment files left",
       [](const std::string& dir) {
         // Leftover segment files make this different from an empty folder: it counts as a rebuild
         // and asks for a reindex.
         committed_index(dir, 3);
         fs::remove(dir + "/meta.json");
       },
       {"索引元数据缺失: "},
       0,
       true},
      {"64 bytes of a store file flipped",
       [](const std::string& dir) {
         // Enough documents that a quarter into the file lies in their blocks.
         committed_index(dir, 3'000);
         for (const auto& e : fs::directory_iterator(dir)) {
           if (e.path().extension() != ".store") continue;
           // Opening for both reading and writing keeps the file's length and its other bytes, so
           // the index still opens and only the file check that follows finds the change.
           std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
           f.seekp(static_cast<std::streamoff>(fs::file_size(e.path()) / 4));
           f << std::string(64, '\x5a');
         }
       },
       {"成功打开现有索引: ", "索引文件校验失败: "},
       0,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    tessera::testing::TempDir root("trovia-open");
    const std::string dir = root.sub("a/b/idx");
    row.prepare(dir);
    int requests = 0;
    StoreOptions options;
    // Counts the requests in place of the default, which would write to the state store.
    options.request_reindex = [&] { ++requests; };
    // Created after prepare, so the lines logged while building the folder are left out.
    tessera::log::ScopedCapture capture;
    auto store = open_quiet_store(dir, options);
    ASSERT_TRUE(store) << store.error().message();
    const auto lines = capture.messages();
    for (const std::string& expected : row.lines) EXPECT_TRUE(has_line(lines, expected)) << expected;
    if (row.rebuilt) {
      // The Error line names the folder and the engine's reason.
      const auto error = std::ranges::find_if(lines, [&](const std::string& l) { return l.starts_with(row.lines.back()); });
      ASSERT_NE(error, lines.end());
      EXPECT_GT(error->size(), row.lines.back().size() + 5) << *error;
    }
    EXPECT_EQ(requests, row.rebuilt ? 1 : 0);
    EXPECT_TRUE(fs::exists(dir + "/meta.json"));
    EXPECT_EQ(index_document_count(**store), row.documents);
    // Whatever the state was, the store now takes documents.
    add_and_commit(**store, 2);
    EXPECT_EQ(index_document_count(**store), row.documents + 2);
  }
}

TEST(OpenOrCreateIndex, ARebuildAsksTheStateStoreForAReindex) {
  testing::use_temporary_app_data();
  tessera::testing::TempDir root("trovia-open");
  const std::string dir = root.sub("idx");
  committed_index(dir, 2);
  EXPECT_EQ(kv_store::kv_store_get(kReindexRequestKey).value(), std::nullopt);
  // Text that does not parse forces the rebuild; the default request then stores "1" under the
  // key, which the check above showed to be absent.
  std::ofstream(dir + "/meta.json", std::ios::trunc) << "not json";

  StoreOptions options;  // the program's own reindex request
  options.pacer = std::make_shared<testing::OneCyclePacer>();
  auto store = open_or_create_index(dir, options);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(kv_store::kv_store_get(kReindexRequestKey).value(), std::optional<std::string>("1"));
}

TEST(OpenOrCreateIndex, FolderThatCannotBeCreated) {
  tessera::testing::TempDir root("trovia-open");
  std::ofstream(root.sub("file")) << "x";
  // The parent is a regular file, so the folder cannot be created and an error comes back instead
  // of a store.
  const std::string dir = root.sub("file/idx");
  auto store = open_quiet_store(dir);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "创建索引目录失败: " + dir + " -> Not a directory (os error 20)");
}

TEST(OpenIndexWithLockRetry, SecondProcessFailsAfterOneRetryAndTheHolderIsIntact) {
  testing::StoreFixture holder;
  add_and_commit(holder.store(), 4);
  // The holder's writer keeps the lock during the child's run, so both attempts of the child fail
  // and it exits with 11.
  EXPECT_EQ(tessera::testing::run_self_with_env("TROVIA_OPEN_CHILD_DIR", holder.index_dir()), kChildFailedAfterRetry);
  EXPECT_TRUE(fs::exists(holder.index_dir() + "/.tessera-writer.lock"));
  EXPECT_EQ(index_document_count(holder.store()), 4u);
  add_and_commit(holder.store(), 1);
  EXPECT_EQ(index_document_count(holder.store()), 5u);

  // Once the holder has let go, the same open succeeds at the first attempt.
  holder.close();
  EXPECT_EQ(tessera::testing::run_self_with_env("TROVIA_OPEN_CHILD_DIR", holder.index_dir()), kChildOpened);
}

TEST(OpenIndexWithLockRetry, FailureStopsTheProgramWithItsMessage) {
  tessera::testing::TempDir root("trovia-open");
  std::ofstream(root.sub("file")) << "x";
  // EXPECT_DEATH runs the call in a child process and matches its stderr, so this process survives
  // the exit.
  EXPECT_DEATH(open_index_with_lock_retry(root.sub("file/idx")), "创建索引失败: 创建索引目录失败: ");
}

TEST(ReloadIndex, AfterTheFolderWasDeletedANewEmptyIndexTakesOver) {
  testing::StoreFixture f;
  IndexStore& store = f.store();
  add_and_commit(store, 3);
  // The store stays open over the deleted folder, so reload_index has to create the folder and
  // swap both the writer and the reader.
  fs::remove_all(f.dir().path());

  tessera::log::ScopedCapture capture;
  reload_index(store);
  const auto lines = capture.messages();
  for (const char* expected : {"重新加载索引，路径: ", "索引目录不存在，创建新的空索引", "IndexWriter 已更新为新的空索引",
                               "IndexReader 已更新为新的空索引"})
    EXPECT_TRUE(has_line(lines, expected)) << expected;
  EXPECT_EQ(index_document_count(store), 0u);

  // The background commit holds the same handle, so it commits the new writer.
  quick_add_document(store, {{"n.txt", "/n.txt", false, "txt"}});
  background_commit_cycle(*store.writer);
  EXPECT_EQ(index_document_count(store), 1u);
}

TEST(EmptyAndReopenIndex, KeepsTheLockFilesAndTheNewWriterTakesTheSameOne) {
  testing::StoreFixture f;
  IndexStore& store = f.store();
  add_and_commit(store, 3);
  const fs::path lock = fs::path(f.index_dir()) / ".tessera-writer.lock";
  ASSERT_TRUE(fs::exists(lock));
  struct stat before {};
  ASSERT_EQ(::stat(lock.c_str(), &before), 0);

  // Stays false if the callback never runs, which fails the check below.
  bool writer_gone_while_emptied = false;
  empty_and_reopen_index(store, [&] {
    // No writer holds the lock file now: another one can take it.
    const tessera::index::Index index = *tessera::index::open_index_in_dir(f.index_dir());
    // The trial writer is a temporary destroyed at the end of this statement, so its lock is free
    // again before the store makes its own writer.
    writer_gone_while_emptied = tessera::indexer::index_writer_for_budget(index, 1, 15'000'000).has_value();
    for (const auto& entry : fs::directory_iterator(f.index_dir())) {
      // Removing the lock file would let a new writer lock a fresh file of the same name while
      // another still held the old one.
      if (entry.path().filename().string().starts_with(".tessera-")) continue;
      fs::remove_all(entry.path());
    }
  });
  EXPECT_TRUE(writer_gone_while_emptied);

  struct stat after {};
  ASSERT_EQ(::stat(lock.c_str(), &after), 0);
  // The inode number tells a kept file from a new one made under the same name.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(index_document_count(store), 0u);
  quick_add_document(store, {{"n.txt", "/n.txt", false, "txt"}});
  commit_index(store);
  EXPECT_EQ(index_document_count(store), 1u);
  // The new writer holds the kept lock file: a second writer is refused.
  const tessera::index::Index index = *tessera::index::open_index_in_dir(f.index_dir());
  EXPECT_FALSE(tessera::indexer::index_writer_for_budget(index, 1, 15'000'000).has_value());
}

TEST(IndexDocumentCount, SeesTheLastCommitWithoutAReload) {
  testing::StoreFixture f;
  EXPECT_EQ(index_document_count(f.store()), 0u);
  quick_add_document(f.store(), {{"a", "/a", false, ""}, {"b", "/b", true, ""}});
  {
    auto guard = f.store().writer->lock.lock_or_recover();
    // Committing through the writer and not through commit_index means that nothing here asks the
    // reader to reload.
    ASSERT_TRUE((*guard)->commit());
  }
  EXPECT_EQ(index_document_count(f.store()), 2u);
}

}  // namespace
}  // namespace trovia::idx_store
