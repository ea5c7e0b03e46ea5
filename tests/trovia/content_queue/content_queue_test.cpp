#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/content_queue/content_queue.h"
#include "tests/support/damaged_queue_file.h"
#include "tests/support/set_up.h"
#include "tests/support/temp_dir.h"
#include "tessera/log/log.h"

namespace cq = trovia::content_queue;
namespace fs = std::filesystem;

namespace {

std::vector<cq::ContentQueueItem> items(int from, int to) {
  std::vector<cq::ContentQueueItem> out;
  for (int i = from; i < to; ++i)
    out.push_back({"C:/d/f" + std::to_string(i) + ".txt", "txt", "f" + std::to_string(i) + ".txt"});
  return out;
}

// Runs a query on `db` and returns its first column of every row as text.
std::vector<std::string> column(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
  }
  sqlite3_finalize(s);
  return out;
}

class ContentQueueTest : public ::testing::Test {
 protected:
  std::unique_ptr<cq::ContentQueue> open() {
    auto q = cq::ContentQueue::open(path_);
    ::tessera::testing::require_set_up(q);
    return q ? std::move(*q) : nullptr;
  }
  std::int64_t count(cq::ContentQueue& q) {
    auto n = cq::queue_count(q);
    EXPECT_TRUE(n) << n.error().message();
    return n.value_or(-1);
  }

  // The damaged file lies aside, one Error line said so, and `q` works on a
  // fresh file.
  void expect_moved_aside_and_fresh(cq::ContentQueue& q, tessera::log::ScopedCapture& capture) {
    EXPECT_TRUE(fs::exists(path_ + ".damaged"));
    auto lines = capture.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("内容索引队列数据库已损坏，已移至 " + path_ + ".damaged")) << lines[0];
    ASSERT_TRUE(cq::queue_insert_batch(q, items(0, 5)));
    auto taken = cq::queue_take_batch(q, 10);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, items(0, 5));
  }

  tessera::testing::TempDir dir_;
  std::string path_ = dir_.sub("content_queue.db");
};

TEST_F(ContentQueueTest, SchemaTextsAreStoredExactly) {
  auto q = open();
  ASSERT_TRUE(q);
  // SQLite keeps each CREATE text as sent, minus its IF NOT EXISTS.
  EXPECT_EQ(column(q->connection(), "SELECT sql FROM sqlite_master WHERE name = 'content_queue'"),
            std::vector<std::string>{"CREATE TABLE content_queue (\n"
                                     "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                                     "                file_path TEXT NOT NULL,\n"
                                     "                extension TEXT NOT NULL,\n"
                                     "                file_name TEXT NOT NULL,\n"
                                     "                created_at INTEGER NOT NULL\n"
                                     "            )"});
  EXPECT_EQ(column(q->connection(), "SELECT sql FROM sqlite_master WHERE name = 'idx_created_at'"),
            std::vector<std::string>{"CREATE INDEX idx_created_at ON content_queue(created_at)"});
  EXPECT_EQ(column(q->connection(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(column(q->connection(), "PRAGMA synchronous"), std::vector<std::string>{"1"});  // NORMAL
  EXPECT_EQ(column(q->connection(), "PRAGMA temp_store"), std::vector<std::string>{"2"});   // MEMORY
  EXPECT_EQ(column(q->connection(), "PRAGMA cache_size"), std::vector<std::string>{"10000"});
}

// Under a 022 umask the queue's file and the WAL beside it are the owner's alone:
// they name the user's files.
TEST_F(ContentQueueTest, FilesAreTheOwnersAlone) {
  const mode_t old_mask = ::umask(022);
  auto q = open();
  ::umask(old_mask);
  ASSERT_TRUE(q);
  ASSERT_TRUE(cq::queue_insert_batch(*q, items(0, 3)));
  for (const std::string& file : {path_, path_ + "-wal"}) {
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << file;
  }
}

TEST_F(ContentQueueTest, TakesComeOutInIdOrderAndLeaveTheRest) {
  auto q = open();
  ASSERT_TRUE(q);
  for (int b = 0; b < 5; ++b) ASSERT_TRUE(cq::queue_insert_batch(*q, items(b * 500, b * 500 + 500)));
  ASSERT_EQ(count(*q), 2500);

  auto first = cq::queue_take_batch(*q, 1000);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, items(0, 1000));
  EXPECT_EQ(count(*q), 1500);
  EXPECT_EQ(column(q->connection(), "SELECT MIN(id) FROM content_queue"), std::vector<std::string>{"1001"});

  auto second = cq::queue_take_batch(*q, 1000);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, items(1000, 2000));
  auto rest = cq::queue_take_batch(*q, 1000);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, items(2000, 2500));
  EXPECT_EQ(count(*q), 0);

  auto none = cq::queue_take_batch(*q, 1000);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Ids are never reused, even after the table was emptied.
  ASSERT_TRUE(cq::queue_insert_batch(*q, items(0, 1)));
  EXPECT_EQ(column(q->connection(), "SELECT id FROM content_queue"), std::vector<std::string>{"2501"});
}

// A peek leaves its rows until they are removed: a process that ends in
// between finds them again. A batch read before the file was replaced for
// damage removes nothing from the new file (whose ids start again from 1).
TEST_F(ContentQueueTest, PeekedRowsStayUntilTheirBatchIsRemoved) {
  auto q = open();
  ASSERT_TRUE(q);
  ASSERT_TRUE(cq::queue_insert_batch(*q, items(0, 30)));
  auto first = cq::queue_peek_batch(*q, 10);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->items, items(0, 10));
  EXPECT_EQ(count(*q), 30);
  auto again = cq::queue_peek_batch(*q, 10);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->items, items(0, 10));
  ASSERT_TRUE(cq::queue_remove_batch(*q, *first));
  EXPECT_EQ(count(*q), 20);
  auto next = cq::queue_peek_batch(*q, 10);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->items, items(10, 20));

  q.reset();
  ASSERT_NO_FATAL_FAILURE(tessera::testing::write_damaged_queue_file(path_));
  q = open();
  ASSERT_TRUE(q);
  auto before = cq::queue_peek_batch(*q, 3);  // read ahead of the damage
  ASSERT_TRUE(before);
  ASSERT_EQ(before->ids.size(), 3u);
  tessera::log::ScopedCapture quiet(tessera::log::Level::Error);
  for (int i = 0; i < 10 && !q->take_replaced_damage(); ++i) ASSERT_TRUE(cq::queue_take_batch(*q, 1000));
  ASSERT_TRUE(cq::queue_insert_batch(*q, items(0, 5)));
  ASSERT_TRUE(cq::queue_remove_batch(*q, *before));
  EXPECT_EQ(count(*q), 5);
}

// A crawl's worth of rows fills the connection's cache; releasing it gives the
// pages back and the queue reads the same rows from the file afterwards.
TEST_F(ContentQueueTest, ReleasedCacheGivesItsPagesBackAndKeepsTheRows) {
  auto q = open();
  ASSERT_TRUE(q);
  ASSERT_TRUE(cq::queue_insert_batch(*q, items(0, 20'000)));
  auto head = cq::queue_peek_batch(*q, 5'000);
  ASSERT_TRUE(head);
  ASSERT_TRUE(cq::queue_remove_batch(*q, *head));
  const sqlite3_int64 cached = sqlite3_memory_used();
  EXPECT_GT(cq::queue_release_memory(*q), std::size_t{256} << 10);
  EXPECT_LT(sqlite3_memory_used(), cached);
  EXPECT_EQ(count(*q), 15'000);
  auto next = cq::queue_peek_batch(*q, 10);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->items, items(5'000, 5'010));
  ASSERT_TRUE(cq::queue_insert_batch(*q, items(20'000, 20'010)));
  EXPECT_EQ(count(*q), 15'010);
}

TEST_F(ContentQueueTest, TakeFromAnEmptyQueueChangesNothing) {
  auto q = open();
  ASSERT_TRUE(q);
  auto taken = cq::queue_take_batch(*q, 1000);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->empty());
  EXPECT_EQ(count(*q), 0);
  EXPECT_EQ(column(q->connection(), "SELECT COUNT(*) FROM sqlite_sequence"), std::vector<std::string>{"0"});
}

TEST_F(ContentQueueTest, OneBatchSharesOneCreationTime) {
  auto q = open();
  ASSERT_TRUE(q);
  ASSERT_TRUE(cq::queue_insert_batch(*q, items(0, 1000)));
  auto times = column(q->connection(), "SELECT DISTINCT created_at FROM content_queue");
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(column(q->connection(), "SELECT DISTINCT typeof(created_at) FROM content_queue"),
            std::vector<std::string>{"integer"});
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_NEAR(std::stoll(times[0]), now.count(), 60);
}

TEST_F(ContentQueueTest, TextsKeepEveryByte) {
  auto q = open();
  ASSERT_TRUE(q);
  std::vector<cq::ContentQueueItem> odd = {
      {"C:/文档/报告 2024.docx", "docx", "报告 2024.docx"},
      {"C:/a'b\";DROP TABLE content_queue;--", "", "a'b\";DROP TABLE content_queue;--"},
      {"", "", ""},
  };
  ASSERT_TRUE(cq::queue_insert_batch(*q, odd));
  auto taken = cq::queue_take_batch(*q, 10);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, odd);
}

// A file name that is not UTF-8 (the Linux walker yields such names) is never
// stored, and a row that cannot be read, as another writer may have left, is
// removed by the take that meets it instead of failing every later take.
TEST_F(ContentQueueTest, RowsThatCannotBeReadNeverBlockTheQueue) {
  auto q = open();
  ASSERT_TRUE(q);
  std::vector<cq::ContentQueueItem> batch = items(0, 2);
  batch.insert(batch.begin() + 1, {"/d/caf\xe9.txt", "txt", "caf\xe9.txt"});
  auto left_out = cq::queue_insert_batch(*q, batch);
  ASSERT_TRUE(left_out) << left_out.error().message();
  EXPECT_EQ(*left_out, 1u);
  EXPECT_EQ(count(*q), 2);
  for (const char* raw : {"x'00ff'", "CAST(x'2fff' AS TEXT)"}) {
    std::string sql = std::string("INSERT INTO content_queue (file_path, extension, file_name, created_at) VALUES (") +
                      raw + ", 'bin', 'raw', 0)";
    ASSERT_EQ(sqlite3_exec(q->connection(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ASSERT_TRUE(cq::queue_insert_batch(*q, items(2, 4)));

  tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
  auto first = cq::queue_take_batch(*q, 3);  // the two good rows and the blob
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, items(0, 2));
  auto second = cq::queue_take_batch(*q, 10);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, items(2, 4));
  EXPECT_EQ(count(*q), 0);
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "removed 1 unreadable rows from the content queue (first: id 3: Invalid column type at index: 1, "
                "name: file_path)",
                "removed 1 unreadable rows from the content queue (first: id 4: Invalid UTF-8 text at index: 1)"}));
}

TEST_F(ContentQueueTest, FailedInsertLeavesNoRowOfItsBatch) {
  auto q = open();
  ASSERT_TRUE(q);
  ASSERT_TRUE(cq::queue_insert_batch(*q, items(0, 2)));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);  // holds the write lock
  auto stored = cq::queue_insert_batch(*q, items(2, 500));
  EXPECT_FALSE(stored);
  if (!stored) {
    EXPECT_EQ(stored.error().code & 0xFF, SQLITE_BUSY) << stored.error().message();
  }
  EXPECT_TRUE(sqlite3_get_autocommit(q->connection()));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(count(*q), 2);
  ASSERT_TRUE(cq::queue_insert_batch(*q, items(2, 4)));  // the queue goes on working
  EXPECT_EQ(count(*q), 4);
}

TEST_F(ContentQueueTest, RowsSurviveClosingAndReopening) {
  {
    auto q = open();
    ASSERT_TRUE(q);
    ASSERT_TRUE(cq::queue_insert_batch(*q, items(0, 2500)));
    ASSERT_TRUE(cq::queue_take_batch(*q, 1000));
    cq::close_queue_db(*q);
    cq::close_queue_db(*q);  // a second close does nothing
  }
  EXPECT_FALSE(fs::exists(path_ + "-wal"));  // the last close folds the log into the file
  auto q = open();
  ASSERT_TRUE(q);
  EXPECT_EQ(count(*q), 1500);
  auto next = cq::queue_take_batch(*q, 1);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, items(1000, 1001));
}

TEST_F(ContentQueueTest, DamagedFileIsMovedAsideAndCreatedAnew) {
  {
    std::ofstream out(path_, std::ios::binary);
    out << std::string(8192, 'x');
  }
  tessera::log::ScopedCapture capture(tessera::log::Level::Error);
  auto q = open();
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->take_replaced_damage());
  EXPECT_EQ(fs::file_size(path_ + ".damaged"), 8192u);
  expect_moved_aside_and_fresh(*q, capture);
}

// Damage that opening does not notice shows at a later take: the file is moved
// aside there as at open, the takes go on on a fresh queue, and the queue says
// that its files were lost.
TEST_F(ContentQueueTest, DamageFoundAfterOpeningIsMovedAsideLikeDamageAtOpen) {
  ASSERT_NO_FATAL_FAILURE(tessera::testing::write_damaged_queue_file(path_));
  auto q = open();
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->take_replaced_damage());
  tessera::log::ScopedCapture capture(tessera::log::Level::Error);
  std::size_t taken = 0;
  for (int i = 0; i < 10; ++i) {
    auto batch = cq::queue_take_batch(*q, 1000);
    ASSERT_TRUE(batch) << "take " << i << ": " << batch.error().message();
    taken += batch->size();
  }
  EXPECT_LT(taken, 5000u);
  EXPECT_TRUE(q->take_replaced_damage());
  EXPECT_FALSE(q->take_replaced_damage());  // told once
  expect_moved_aside_and_fresh(*q, capture);
}

TEST_F(ContentQueueTest, UnopenableFolderIsAnErrorNotADamage) {
  path_ = dir_.sub("missing/folder/content_queue.db");
  tessera::log::ScopedCapture capture(tessera::log::Level::Error);
  auto q = cq::ContentQueue::open(path_);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().code & 0xFF, SQLITE_CANTOPEN);
  EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
