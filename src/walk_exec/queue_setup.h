// The process-wide content queue: setting it up and appending the files the
// crawl finds.
//
// Concurrency. `content_queue_db` is a mutex around an optional open queue. The
// mutex is held for whole transactions (an insert, a take, a count) and released
// before anything slow happens with the taken items. Set-up opens and prepares a
// new database without the lock and takes it only to swap the handle; enqueueing
// lets go of the lock before it sets the queue up again.
//
// Lost files. When the queue's file turns out damaged (at set-up or at any
// later insert, take or count) it is replaced by an empty one and the files
// queued in it are lost. The handle then sets the state-store key
// kQueuedFilesLostKey to "1": the crawl, seeing queued_files_lost(), crawls
// every drive again, whatever its "walk:stat:" key says, so that their files
// are queued anew, and calls clear_queued_files_lost() when it has. The mark
// outlives the process, so files lost just before an exit are found again.
//
// Files that cannot be queued. A file whose path or name is not valid UTF-8 is
// left out of the queue (its row could never be read back); the handle counts
// them, and the crawl calls report_unqueued_names() once at its end, which
// logs one Warn line with the number when there were any.
//
//   init_content_queue();
//   enqueue_content_files(std::move(batch));          // up to 1 000 items
//   auto items = content_queue_db.with_queue([](ContentQueue* q) { ... });
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/content_queue/content_queue.h"
#include "src/kv_store/kv_store.h"

namespace trovia::walk_exec {

inline constexpr std::string_view kLogTarget = "trovia::walk_exec";
// Set to "1" when queued files were lost with a damaged queue file, "0" once
// the crawl has queued every drive's files again.
inline constexpr std::string_view kQueuedFilesLostKey = "content_queue:files_lost";

// app_data_dir() + "/troviacachedata/content_queue.db".
std::string default_content_queue_path();

// A mutex around at most one open ContentQueue.
class ContentQueueHandle {
 public:
  // The database file is default_content_queue_path(), resolved at each set-up;
  // the lost-files mark goes to the process-wide state store.
  ContentQueueHandle() = default;
  // `state` (not owned) receives the lost-files mark; nullptr means KV_STORE.
  explicit ContentQueueHandle(std::string database_path, kv_store::LazyKvStore* state = nullptr)
      : path_(std::move(database_path)), state_(state) {}

  // Opens or creates the database and installs it, releasing (compacting and
  // closing) the queue installed before. On failure logs the error and keeps
  // what was installed.
  void init();
  // Appends the items; without an installed queue sets one up first. An empty
  // list returns at once.
  void enqueue(std::vector<content_queue::ContentQueueItem> items);
  // Removes the installed queue and hands it over (nullptr when there is none).
  std::unique_ptr<content_queue::ContentQueue> take_out();

  // Runs `use` with the installed queue (nullptr when there is none) under the
  // handle's lock.
  template <typename F>
  auto with_queue(F&& use) {
    std::lock_guard lock(mutex_);
    struct NoteDamage {
      ContentQueueHandle* self;
      ~NoteDamage() { self->note_replaced_damage(); }
    } note{this};
    return use(queue_.get());
  }

  std::string database_path() const;

  // Whether files queued in a damaged file were lost and are not yet queued
  // again (the state-store mark; a store that cannot be read counts as no).
  bool queued_files_lost();
  // Clears the mark, once the crawl has queued every drive's files again.
  void clear_queued_files_lost();
  // Sets the mark: files that the content thread would read are not queued.
  void mark_queued_files_lost();
  // The number of files left out since the last call because their path or
  // name is not valid UTF-8.
  std::size_t take_unqueued_names();

 private:
  kv_store::KvResult<kv_store::KvStore*> state();
  // Sets the lost-files mark when the installed queue replaced a damaged file.
  // Called with mutex_ held.
  void note_replaced_damage();
  void insert(const std::vector<content_queue::ContentQueueItem>& items, std::string_view stored,
              std::string_view failed);

  std::mutex mutex_;
  std::unique_ptr<content_queue::ContentQueue> queue_;  // guarded by mutex_
  std::size_t unqueued_names_ = 0;                      // guarded by mutex_
  std::string path_;
  kv_store::LazyKvStore* state_ = nullptr;
};

// The process-wide handle, created empty on first use and never destroyed.
extern ContentQueueHandle& content_queue_db;

// init(), enqueue(), queued_files_lost(), clear_queued_files_lost() and
// mark_queued_files_lost() of content_queue_db.
void init_content_queue();
void enqueue_content_files(std::vector<content_queue::ContentQueueItem> items);
bool queued_files_lost();
void clear_queued_files_lost();
void mark_queued_files_lost();
// Logs at Warn "{} files were left out of the content queue: their paths are
// not valid UTF-8" when content_queue_db left any out since the last call;
// returns their number. The crawl calls it once at its end.
std::size_t report_unqueued_names();

}  // namespace trovia::walk_exec
