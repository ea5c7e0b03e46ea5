// The rows of the content queue as the database may hold them: up to sixteen rows
// whose three text columns are any bytes, stored as text, as a blob or as an
// integer (a file written by hand, or by another version, holds such rows). Each
// take gives items of valid UTF-8 or an error, and never more than it was asked
// for. The queue lives in one database file per process; each input starts it empty.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_input.h"
#include "src/content_queue/content_queue.h"
#include "tessera/json/utf8.h"

namespace {

using namespace trovia::content_queue;

ContentQueue& queue() {
  static ContentQueue* opened = [] {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("trovia-fuzz-queue-" + std::to_string(::getpid()) + ".db")).string();
    auto queue = ContentQueue::open(path);
    if (!queue) {
      std::fprintf(stderr, "content_queue fuzz: %s\n", queue.error().message().c_str());
      std::abort();
    }
    return queue->release();  // kept for the whole process
  }();
  return *opened;
}

// Binds column `index` from the input: its kind, its length, its bytes.
void bind_column(sqlite3_stmt* insert, int index, tessera::fuzz::FuzzInput& in) {
  const std::uint8_t kind = in.take_u8();
  const auto bytes = in.take_bytes(in.take_u8());
  switch (kind % 4) {
    case 0:
    case 1:
      sqlite3_bind_text(insert, index, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT);
      break;
    case 2: sqlite3_bind_blob(insert, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT); break;
    default: sqlite3_bind_int64(insert, index, static_cast<sqlite3_int64>(bytes.size()) - 3); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessera::fuzz::FuzzInput in(data, size);
  ContentQueue& q = queue();
  sqlite3* db = q.connection();
  sqlite3_exec(db, "DELETE FROM content_queue", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO content_queue (file_path, extension, file_name, created_at) VALUES (?, ?, ?, ?)",
                         -1, &insert, nullptr) != SQLITE_OK) {
    std::abort();
  }
  const int rows = 1 + in.take_u8() % 16;
  for (int r = 0; r < rows; ++r) {
    for (int column = 1; column <= 3; ++column) bind_column(insert, column, in);
    sqlite3_bind_int64(insert, 4, 1'714'550'000 + r);
    (void)sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
  }
  sqlite3_finalize(insert);
  for (int take = 0; take < rows; ++take) {
    const std::uint64_t limit = 1 + in.take_u8() % 8;
    auto items = queue_take_batch(q, limit);
    if (!items) break;
    if (items->size() > limit) __builtin_trap();
    if (items->empty()) break;
    for (const ContentQueueItem& item : *items) {
      for (const std::string* field : {&item.file_path, &item.extension, &item.file_name}) {
        if (!tessera::json::is_valid_utf8(*field)) __builtin_trap();
      }
    }
  }
  return 0;
}
