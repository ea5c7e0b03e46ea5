/*
 * Keeps a first-in, first-out queue of files in an SQLite database over one connection. The
 * insert, take, peek, remove and count calls each pass a row-level step to
 * ContentQueue::recovering, which replaces a damaged file and runs the step a second time. The
 * steps share the statements cached in ContentQueue::Statements, and those that read or change
 * item rows run in a transaction that rolls back unless committed. Statements have to be finalized
 * before their connection closes, so both ways of closing drop them first. Once the queue is
 * closed, db_ is null and is checked before use.
 */
#include "src/content_queue/content_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "src/platform/file_metadata.h"
#include "src/platform/private_files.h"
#include "tessera/json/utf8.h"
#include "tessera/log/log.h"

namespace trovia::content_queue {

namespace {

// A prepared statement owned by the connection's statement cache.
struct Stmt {
  // Stays null until prepared() first compiles it; sqlite3_finalize accepts null, so an unused
  // statement needs no check.
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
  // Clears the bindings too, because a reset alone keeps them and bound texts are only pointers to
  // a caller's strings.
  void reset() {
    if (s) {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
};

DbError error_of(sqlite3* db, int rc) {
  // The connection's message belongs to the last failed call, which is `rc`'s.
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return DbError{rc, message ? message : sqlite3_errstr(rc)};
}

DbResult<void> exec(sqlite3* db, std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The text is copied into the error before sqlite3_free releases it.
  DbError error{rc, message ? message : sqlite3_errstr(rc)};
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

// An extended code keeps its primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
// 0xFF gives 11, SQLITE_CORRUPT.
bool is_damage(int rc) {
  int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Text, so that it can go through bind_text like the other columns; the INTEGER affinity of
// created_at turns it into a number when stored.
std::string unix_seconds_text() { return std::to_string(platform::unix_seconds(std::chrono::system_clock::now())); }

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction() {
    // Autocommit is on when no transaction is open: BEGIN failed, or SQLite has already rolled
    // back by itself after a severe error. A ROLLBACK would then only fail.
    if (db_ && !sqlite3_get_autocommit(db_)) {
      // The rollback's own failure cannot be helped; the caller reports the first error.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  void committed() { db_ = nullptr; }

 private:
  sqlite3* db_;
};

}  // namespace

// One slot per SQL text. Destroying the struct finalizes them all, so it has to go before
// sqlite3_close, which refuses to close a connection with live statements.
struct ContentQueue::Statements {
  Stmt begin, commit, insert, select, count, remove;
  // Number of placeholders `remove` was compiled with; 0 means it has to be compiled before use.
  std::size_t remove_params = 0;
};

namespace {

// `sql` is read only while the slot is empty, so a slot must be given the same text each time, or
// be finalized and set to null first as delete_ids does. The returned pointer is borrowed from the
// slot.
DbResult<sqlite3_stmt*> prepared(sqlite3* db, Stmt& stmt, std::string_view sql) {
  if (stmt.s) {
    stmt.reset();
    return stmt.s;
  }
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt.s,
                              nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt.s);
    stmt.s = nullptr;
    return std::unexpected(error_of(db, rc));
  }
  return stmt.s;
}

// Runs a statement that returns no rows.
DbResult<void> run(sqlite3* db, Stmt& stmt, std::string_view sql) {
  auto s = prepared(db, stmt, sql);
  if (!s) return std::unexpected(std::move(s.error()));
  int rc = sqlite3_step(*s);
  DbResult<void> result;
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) result = std::unexpected(error_of(db, rc));
  // Reset on success and failure alike, and only after error_of has copied the message of the
  // step.
  sqlite3_reset(*s);
  return result;
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so `text` must stay alive and
// unchanged until the statement has been stepped. `index` counts from 1.
DbResult<void> bind_text(sqlite3* db, sqlite3_stmt* s, int index, std::string_view text) {
  int rc = sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  return {};
}

// Opens the file and prepares the schema and the settings; the connection is
// closed again on failure.
DbResult<sqlite3*> open_prepared(const std::string& path) {
  sqlite3* db = nullptr;
  // SQLite would create the file 0644 less the umask; made here owner-only, it
  // passes its mode on to the journal and WAL files SQLite makes beside it. (A
  // failure here shows in the open below.)
  if (!path.starts_with("file:") && path != ":memory:") {
    // The mode takes effect only when this call creates the file; an existing one keeps its
    // permissions. SQLite accepts the resulting zero-length file as a new database.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, platform::kPrivateFileMode);
    if (fd >= 0) ::close(fd);
  }
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  DbResult<void> step;
  if (rc != SQLITE_OK) step = std::unexpected(error_of(db, rc));
  // sqlite3_open_v2 does not read the file's contents yet, so a file that is no database is first
  // noticed here. Each step runs only if the one before succeeded, which keeps the first error for
  // the caller.
  if (step) step = exec(db, kCreateTableSql);
  if (step) step = exec(db, kCreateIndexSql);
  if (step) step = exec(db, kSettingsSql);
  if (!step) {
    sqlite3_close(db);
    return std::unexpected(std::move(step.error()));
  }
  return db;
}

// Renames the database and its write-ahead log files to "<name>.damaged...": a
// log left beside a new database would be replayed into it.
std::string move_aside(const std::string& path) {
  std::string target = path + std::string(kDamagedSuffix);
  // For a path q.db, the log q.db-wal becomes q.db.damaged-wal. Rename errors are dropped here; a
  // damaged file that stayed in place makes the following open_prepared fail again.
  for (std::string_view tail : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ec;
    std::string from = path + std::string(tail);
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, target + std::string(tail), ec);
  }
  return target;
}

void log_moved_aside(const std::string& aside, const DbError& error) {
  LOG_ERROR(kLogTarget, "内容索引队列数据库已损坏，已移至 {} 并重新创建: {}", aside, error.message());
}

DbError closed_error() { return DbError{SQLITE_MISUSE, "content queue is closed"}; }

bool is_utf8_item(const ContentQueueItem& item) {
  return tessera::json::is_valid_utf8(item.file_path) && tessera::json::is_valid_utf8(item.extension) &&
         tessera::json::is_valid_utf8(item.file_name);
}

}  // namespace

ContentQueue::ContentQueue(sqlite3* db, std::string path)
    : db_(db), path_(std::move(path)), statements_(std::make_unique<Statements>()) {}

ContentQueue::~ContentQueue() { close_queue_db(*this); }

// Retries once at most: a second failure goes to the caller, whatever its kind. The failed
// open_prepared has closed its connection before the files are moved. file_generation_ can stay 0,
// as no batch has been read yet.
DbResult<std::unique_ptr<ContentQueue>> ContentQueue::open(const std::string& path) {
  auto db = open_prepared(path);
  const bool damaged = !db && is_damage(db.error().code);
  if (damaged) {
    log_moved_aside(move_aside(path), db.error());
    db = open_prepared(path);
  }
  if (!db) return std::unexpected(std::move(db.error()));
  std::unique_ptr<ContentQueue> queue(new ContentQueue(*db, path));
  queue->replaced_damage_ = damaged;
  return queue;
}

// Returns true only when a fresh connection is ready for another run. If reopening fails, db_
// stays null and later calls get closed_error, while replaced_damage_ is already set and still
// reports the lost rows.
bool ContentQueue::replace_damaged(const DbError& error) {
  if (!db_ || !is_damage(error.code)) return false;
  statements_ = std::make_unique<Statements>();  // finalizes the old connection's statements
  sqlite3_close(db_);  // no compaction: it would only read the damage again
  db_ = nullptr;
  log_moved_aside(move_aside(path_), error);
  replaced_damage_ = true;
  // Ids start again at 1 in the new file, so a batch peeked at generation 0 must no longer match
  // once this is 1.
  ++file_generation_;
  auto fresh = open_prepared(path_);
  if (!fresh) {
    LOG_ERROR(kLogTarget, "重新创建内容索引队列数据库失败: {}", fresh.error().message());
    return false;
  }
  db_ = *fresh;
  return true;
}

// `step` may run twice with a replacement in between, so it must read db_ and statements_ anew
// each time instead of holding copies. An error of the second run is returned as it is.
template <typename Step>
auto ContentQueue::recovering(Step&& step) -> decltype(step()) {
  if (!db_) return std::unexpected(closed_error());
  auto result = step();
  if (!result && replace_damaged(result.error())) result = step();
  return result;
}

// The statements go first because sqlite3_close fails while any is left. Setting db_ to null lets
// the destructor run after an explicit close.
void ContentQueue::close() {
  if (!db_) return;
  statements_.reset();  // finalizes every prepared statement
  if (auto vacuum = exec(db_, "VACUUM"); !vacuum) LOG_WARN(kLogTarget, "压缩数据库失败: {}", vacuum.error().message());
  sqlite3_close(db_);
  db_ = nullptr;
}

void close_queue_db(ContentQueue& queue) { queue.close(); }

namespace {

DbResult<std::size_t> insert_rows(sqlite3* db, ContentQueue::Statements& st, const std::vector<ContentQueueItem>& items) {
  const std::string created_at = unix_seconds_text();  // one time for the whole batch
  // Stands before BEGIN so that every early return below rolls back. DEFERRED takes no lock until
  // a statement needs one, so a batch whose items are all left out never takes the write lock.
  Transaction tx(db);
  if (auto begun = run(db, st.begin, "BEGIN DEFERRED"); !begun) return std::unexpected(std::move(begun.error()));
  auto insert = prepared(db, st.insert, kInsertSql);
  if (!insert) return std::unexpected(std::move(insert.error()));
  std::size_t left_out = 0;
  for (const ContentQueueItem& item : items) {
    if (!is_utf8_item(item)) {
      ++left_out;
      continue;
    }
    sqlite3_stmt* s = *insert;
    // A statement that has been stepped refuses new bindings until it is reset. The old ones need
    // no clearing, since all four are overwritten.
    sqlite3_reset(s);
    for (auto bound : {bind_text(db, s, 1, item.file_path), bind_text(db, s, 2, item.extension),
                       bind_text(db, s, 3, item.file_name), bind_text(db, s, 4, created_at)}) {
      if (!bound) return std::unexpected(std::move(bound.error()));
    }
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return std::unexpected(error_of(db, rc));
  }
  sqlite3_reset(*insert);
  // On a failed commit `tx` is still armed and rolls back whatever transaction remains open.
  if (auto done = run(db, st.commit, "COMMIT"); !done) return std::unexpected(std::move(done.error()));
  tx.committed();
  return left_out;
}

// The type is checked before sqlite3_column_text, which would convert other values: a blob gives
// an error here instead of passing as text.
DbResult<std::string> text_column(sqlite3_stmt* s, int column) {
  int type = sqlite3_column_type(s, column);
  if (type != SQLITE_TEXT)
    return std::unexpected(DbError{SQLITE_MISMATCH, fmt::format("Invalid column type at index: {}, name: {}", column,
                                                                sqlite3_column_name(s, column))});
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  // The length comes from SQLite, not from a terminator, so a text with a zero byte inside is kept
  // whole. It is asked for after sqlite3_column_text, which may change the encoding and with it
  // the length.
  std::string text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
  if (!tessera::json::is_valid_utf8(text))
    return std::unexpected(DbError{SQLITE_MISMATCH, fmt::format("Invalid UTF-8 text at index: {}", column)});
  return text;
}

// Reads the oldest rows, at most `limit`, inside the caller's transaction: the
// readable ones into `batch.items`, the ids of all of them into `batch.ids`. A row
// that cannot be read is logged and left for the removal, so that it never
// blocks the rows behind it.
DbResult<void> select_rows(sqlite3* db, ContentQueue::Statements& st, std::uint64_t limit, QueueBatch& batch) {
  auto select = prepared(db, st.select, kSelectSql);
  if (!select) return std::unexpected(std::move(select.error()));
  // SQLite reads a negative LIMIT as no limit, and a plain cast would turn the largest uint64 into
  // -1; the clamp keeps large limits positive. A limit of 0 reads nothing.
  auto bounded = static_cast<sqlite3_int64>(std::min<std::uint64_t>(limit, std::numeric_limits<sqlite3_int64>::max()));
  if (int rc = sqlite3_bind_int64(*select, 1, bounded); rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  std::size_t unreadable = 0;
  std::string first_unreadable;
  for (;;) {
    int rc = sqlite3_step(*select);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      sqlite3_reset(*select);
      return std::unexpected(error_of(db, rc));
    }
    // Without an integer id the row could not be deleted later, so the whole read fails instead of
    // skipping it.
    if (sqlite3_column_type(*select, 0) != SQLITE_INTEGER) {
      sqlite3_reset(*select);
      return std::unexpected(DbError{SQLITE_MISMATCH, "Invalid column type at index: 0, name: id"});
    }
    DbResult<std::string> fields[3];
    for (int c = 0; c < 3; ++c) fields[c] = text_column(*select, c + 1);
    // Stored before the row is judged, so `ids` may be longer than `items`: five rows with one
    // unreadable give five ids and four items. Never pair the two lists by position.
    batch.ids.push_back(sqlite3_column_int64(*select, 0));
    auto bad = std::find_if(std::begin(fields), std::end(fields), [](const auto& f) { return !f.has_value(); });
    if (bad != std::end(fields)) {
      if (unreadable++ == 0) first_unreadable = "id " + std::to_string(batch.ids.back()) + ": " + bad->error().message();
      continue;
    }
    batch.items.push_back({std::move(*fields[0]), std::move(*fields[1]), std::move(*fields[2])});
  }
  sqlite3_reset(*select);
  if (unreadable != 0)
    LOG_WARN(kLogTarget, "removed {} unreadable rows from the content queue (first: {})", unreadable, first_unreadable);
  return {};
}

// Deletes the rows of `ids` inside the caller's transaction: one statement,
// unless there are more ids than one statement may bind.
DbResult<void> delete_ids(sqlite3* db, ContentQueue::Statements& st, const std::vector<std::int64_t>& ids) {
  // Passing -1 only reads the limit. With a limit of 32766, 70000 ids go in runs of 32766, 32766
  // and 4468; the lower bound of 1 keeps the loop advancing. No ids means no statement at all.
  const auto max_params = static_cast<std::size_t>(std::max(1, sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
  for (std::size_t from = 0; from < ids.size(); from += max_params) {
    std::size_t n = std::min(max_params, ids.size() - from);
    // The text depends only on the number of ids, so batches of a steady size reuse one statement.
    // For n = 3 it ends in "(?,?,?)".
    if (st.remove_params != n) {
      std::string sql(kDeleteSqlHead);
      for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ",?";
      sql += ")";
      sqlite3_finalize(st.remove.s);
      st.remove.s = nullptr;
      // Zero never equals n, so if compiling fails the next call compiles again instead of using a
      // null statement.
      st.remove_params = 0;
      auto made = prepared(db, st.remove, sql);
      if (!made) return std::unexpected(std::move(made.error()));
      st.remove_params = n;
    } else {
      st.remove.reset();
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (int rc = sqlite3_bind_int64(st.remove.s, static_cast<int>(i + 1), ids[from + i]); rc != SQLITE_OK)
        return std::unexpected(error_of(db, rc));
    }
    int rc = sqlite3_step(st.remove.s);
    // sqlite3_reset reports the error of a failed step again, so error_of still finds the right
    // message afterwards.
    sqlite3_reset(st.remove.s);
    if (rc != SQLITE_DONE) return std::unexpected(error_of(db, rc));
  }
  return {};
}

// Runs `body` in a deferred transaction and commits; on any failure rolls back.
template <typename Body>
auto in_transaction(sqlite3* db, ContentQueue::Statements& st, Body&& body) -> decltype(body()) {
  Transaction tx(db);
  if (auto begun = run(db, st.begin, "BEGIN DEFERRED"); !begun) return std::unexpected(std::move(begun.error()));
  auto result = body();
  if (!result) return result;
  // A failed commit discards the result, so a take never hands out items whose rows are still
  // queued.
  if (auto done = run(db, st.commit, "COMMIT"); !done) return std::unexpected(std::move(done.error()));
  tx.committed();
  return result;
}

DbResult<QueueBatch> peek_rows(sqlite3* db, ContentQueue::Statements& st, std::uint64_t limit) {
  return in_transaction(db, st, [&]() -> DbResult<QueueBatch> {
    QueueBatch batch;
    if (auto read = select_rows(db, st, limit, batch); !read) return std::unexpected(std::move(read.error()));
    return batch;
  });
}

DbResult<std::vector<ContentQueueItem>> take_rows(sqlite3* db, ContentQueue::Statements& st, std::uint64_t limit) {
  return in_transaction(db, st, [&]() -> DbResult<std::vector<ContentQueueItem>> {
    QueueBatch batch;
    if (auto read = select_rows(db, st, limit, batch); !read) return std::unexpected(std::move(read.error()));
    if (auto removed = delete_ids(db, st, batch.ids); !removed) return std::unexpected(std::move(removed.error()));
    return std::move(batch.items);
  });
}

// The shared transaction matters when delete_ids needs several statements: either all runs are
// deleted or none.
DbResult<void> remove_rows(sqlite3* db, ContentQueue::Statements& st, const std::vector<std::int64_t>& ids) {
  return in_transaction(db, st, [&] { return delete_ids(db, st, ids); });
}

// A single statement needs no explicit transaction. Unreadable rows are counted too, so the number
// may exceed what a take returns.
DbResult<std::int64_t> count_rows(sqlite3* db, ContentQueue::Statements& st) {
  auto count = prepared(db, st.count, kCountSql);
  if (!count) return std::unexpected(std::move(count.error()));
  int rc = sqlite3_step(*count);
  DbResult<std::int64_t> result;
  if (rc == SQLITE_ROW && sqlite3_column_type(*count, 0) == SQLITE_INTEGER)
    result = sqlite3_column_int64(*count, 0);
  else if (rc == SQLITE_ROW || rc == SQLITE_DONE)
    result = std::unexpected(DbError{SQLITE_MISMATCH, "Query returned no rows"});
  else
    result = std::unexpected(error_of(db, rc));
  sqlite3_reset(*count);
  return result;
}

}  // namespace

DbResult<std::size_t> queue_insert_batch(ContentQueue& queue, const std::vector<ContentQueueItem>& items) {
  return queue.recovering([&] { return insert_rows(queue.db_, *queue.statements_, items); });
}

// When damage is met and the file replaced, the second run finds an empty queue, so the caller
// sees success with no items.
DbResult<std::vector<ContentQueueItem>> queue_take_batch(ContentQueue& queue, std::uint64_t limit) {
  return queue.recovering([&] { return take_rows(queue.db_, *queue.statements_, limit); });
}

DbResult<QueueBatch> queue_peek_batch(ContentQueue& queue, std::uint64_t limit) {
  auto batch = queue.recovering([&] { return peek_rows(queue.db_, *queue.statements_, limit); });
  // Stamped after recovering, so a batch read on the second run carries the number of the new
  // file.
  if (batch) batch->file_generation = queue.file_generation_;
  return batch;
}

// A stale batch counts as success. If damage shows during the removal itself, the second run meets
// an empty file, where the old ids match nothing.
DbResult<void> queue_remove_batch(ContentQueue& queue, const QueueBatch& batch) {
  // Ids of a file that has since been replaced would name rows of the new one.
  if (batch.ids.empty() || batch.file_generation != queue.file_generation_) return {};
  return queue.recovering([&] { return remove_rows(queue.db_, *queue.statements_, batch.ids); });
}

DbResult<std::int64_t> queue_count(ContentQueue& queue) {
  return queue.recovering([&] { return count_rows(queue.db_, *queue.statements_); });
}

std::size_t queue_release_memory(ContentQueue& queue) noexcept {
  if (queue.db_ == nullptr) return 0;
  // The counter covers the whole process, so SQLite work on other threads can shift the
  // difference; growth is reported as 0.
  const sqlite3_int64 before = sqlite3_memory_used();
  (void)sqlite3_db_release_memory(queue.db_);
  const sqlite3_int64 after = sqlite3_memory_used();
  return before > after ? static_cast<std::size_t>(before - after) : 0;
}

}  // namespace trovia::content_queue
