// The content queue's database: a first-in, first-out list of files whose
// contents are still to be read, kept in the SQLite file content_queue.db.
//
//   CREATE TABLE IF NOT EXISTS content_queue (
//                   id INTEGER PRIMARY KEY AUTOINCREMENT,      queue order, never reused
//                   file_path TEXT NOT NULL,
//                   extension TEXT NOT NULL,
//                   file_name TEXT NOT NULL,
//                   created_at INTEGER NOT NULL                Unix seconds of the insert
//               )
//   CREATE INDEX IF NOT EXISTS idx_created_at ON content_queue(created_at)
//
// Invariants: a batch of inserts is one transaction (all of it is stored or
// none); a take reads and deletes its rows in one transaction (a failed take
// leaves them queued); a peek reads them and a later removal deletes them; the
// queue order is `id`. Only UTF-8 texts are stored; a
// row that cannot be read all the same (a text of another type or encoding,
// left by another writer) is deleted by the take that meets it and logged, so
// it never blocks the rows behind it.
//
// The connection runs in write-ahead-log mode with synchronous = NORMAL: a
// process killed at any moment leaves every committed batch whole and no
// uncommitted one. A file that is not a database, or a damaged one, is moved
// aside (with its log files) as "<name>.damaged" and created anew; damage that
// shows only at a later insert, take or count is handled the same way there,
// and the call then runs once more on the fresh queue. The rows of a damaged
// file are lost: take_replaced_damage() tells the owner so.
//
// Concurrency: a ContentQueue is one connection opened without SQLite's own
// mutex; its user serialises every call (the walk holds the lock of the
// process-wide handle, see src/walk_exec/queue_setup.h). Statements are prepared
// once per connection and reused.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <string_view>
#include <utility>
#include <vector>

namespace trovia::content_queue {

inline constexpr std::string_view kLogTarget = "trovia::content_queue";
inline constexpr std::string_view kDatabaseFileName = "content_queue.db";
inline constexpr std::string_view kDamagedSuffix = ".damaged";

// The statements, exactly as they are sent.
inline constexpr std::string_view kCreateTableSql =
    "CREATE TABLE IF NOT EXISTS content_queue (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                file_path TEXT NOT NULL,\n"
    "                extension TEXT NOT NULL,\n"
    "                file_name TEXT NOT NULL,\n"
    "                created_at INTEGER NOT NULL\n"
    "            )";
inline constexpr std::string_view kCreateIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_created_at ON content_queue(created_at)";
inline constexpr std::string_view kSettingsSql =
    "PRAGMA synchronous = NORMAL;\n"
    "             PRAGMA journal_mode = WAL;\n"
    "             PRAGMA temp_store = MEMORY;\n"
    "             PRAGMA cache_size = 10000;";
inline constexpr std::string_view kInsertSql =
    "INSERT INTO content_queue (file_path, extension, file_name, created_at) \n"
    "                 VALUES (?1, ?2, ?3, ?4)";
inline constexpr std::string_view kSelectSql =
    "SELECT id, file_path, extension, file_name \n"
    "                 FROM content_queue \n"
    "                 ORDER BY id \n"
    "                 LIMIT ?1";
inline constexpr std::string_view kDeleteSqlHead = "DELETE FROM content_queue WHERE id IN (";
inline constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM content_queue";

// One queued file. All fields are UTF-8.
struct ContentQueueItem {
  std::string file_path;
  std::string extension;
  std::string file_name;
  friend bool operator==(const ContentQueueItem&, const ContentQueueItem&) = default;
};

// An error of the database: SQLite's result code and its message.
class DbError {
 public:
  DbError(int code, std::string message) : code(code), message_(std::move(message)) {}

  int code;

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

template <typename T>
using DbResult = std::expected<T, DbError>;

// The head of the queue as read by queue_peek_batch: the readable items in
// queue order, and the ids of every row read (unreadable ones too), which
// queue_remove_batch deletes once the items are done.
struct QueueBatch {
  std::vector<ContentQueueItem> items;
  std::vector<std::int64_t> ids;
  // Which file the rows were read from (raised each time a damaged file is
  // replaced), so that a batch of the old file never removes rows of the new.
  std::uint64_t file_generation = 0;
};

// An open queue: one connection to the database file.
class ContentQueue {
 public:
  // Opens (creating when missing) the database at `path`, creates the table and
  // the index and applies the connection settings. A damaged file is moved aside
  // and the queue created afresh (an Error line says so).
  static DbResult<std::unique_ptr<ContentQueue>> open(const std::string& path);
  // Compacts and closes (close_queue_db).
  ~ContentQueue();
  ContentQueue(const ContentQueue&) = delete;
  ContentQueue& operator=(const ContentQueue&) = delete;

  const std::string& path() const noexcept { return path_; }
  // The connection, for tests that inspect the schema.
  sqlite3* connection() const noexcept { return db_; }
  // The prepared statements of the connection (defined with the operations).
  struct Statements;

  // Whether the file was found damaged and replaced by an empty queue (at open
  // or at a later call) since the last time this was asked: the files that
  // were queued in it are lost.
  bool take_replaced_damage() noexcept { return std::exchange(replaced_damage_, false); }

 private:
  friend DbResult<std::size_t> queue_insert_batch(ContentQueue& queue, const std::vector<ContentQueueItem>& items);
  friend DbResult<std::vector<ContentQueueItem>> queue_take_batch(ContentQueue& queue, std::uint64_t limit);
  friend DbResult<QueueBatch> queue_peek_batch(ContentQueue& queue, std::uint64_t limit);
  friend DbResult<void> queue_remove_batch(ContentQueue& queue, const QueueBatch& batch);
  friend DbResult<std::int64_t> queue_count(ContentQueue& queue);
  friend std::size_t queue_release_memory(ContentQueue& queue) noexcept;
  friend void close_queue_db(ContentQueue& queue);

  ContentQueue(sqlite3* db, std::string path);
  void close();
  // Runs `step`; when it fails because the file is damaged, moves the file
  // aside, opens a fresh one and runs `step` again.
  template <typename Step>
  auto recovering(Step&& step) -> decltype(step());
  bool replace_damaged(const DbError& error);

  sqlite3* db_;
  std::string path_;
  std::unique_ptr<Statements> statements_;
  bool replaced_damage_ = false;
  std::uint64_t file_generation_ = 0;
};

// Stores the items in one transaction, every row with the same created_at; on
// any failure none of them stays. An item whose path, extension or name is not
// valid UTF-8 is left out (it could never be taken again); the result is the
// number left out.
DbResult<std::size_t> queue_insert_batch(ContentQueue& queue, const std::vector<ContentQueueItem>& items);

// Removes and returns the oldest items, at most `limit`, in queue order; on any
// failure the rows stay queued. A row among them that cannot be read is removed
// too, with a Warn line, and is not returned.
DbResult<std::vector<ContentQueueItem>> queue_take_batch(ContentQueue& queue, std::uint64_t limit);

// Reads the oldest items, at most `limit`, in queue order, without removing
// them: the content thread removes them (queue_remove_batch) only once their
// contents are indexed and committed, so that a process ending in between loses
// nothing (the next one reads them again). Unreadable rows are logged at Warn,
// left out of the items and removed with the batch.
DbResult<QueueBatch> queue_peek_batch(ContentQueue& queue, std::uint64_t limit);

// Removes the rows of a peeked batch in one transaction; nothing when the batch
// was read from a file that has since been replaced.
DbResult<void> queue_remove_batch(ContentQueue& queue, const QueueBatch& batch);

// Number of queued items.
DbResult<std::int64_t> queue_count(ContentQueue& queue);

// Frees the connection's cached pages (up to the cache_size setting, some tens
// of megabytes after a crawl has filled the queue and the content thread has
// drained it); the next use reads what it needs from the file again. For when
// the queue goes idle. Returns the bytes SQLite gave back.
std::size_t queue_release_memory(ContentQueue& queue) noexcept;

// Compacts the file (VACUUM; a failure is logged at Warn) and closes the
// connection. Runs when a ContentQueue is destroyed; later calls do nothing.
void close_queue_db(ContentQueue& queue);

}  // namespace trovia::content_queue
