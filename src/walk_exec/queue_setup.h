// The process-wide content queue: setting it up and appending the files the
// crawl finds.
//
// Concurrency. `content_queue_db` is a mutex around an optional open queue. The
// mutex is held for whole transactions (an insert, a take, a count) and released
// before anything slow happens with the taken items. Set-up opens and prepares a
// new database without the lock and takes it only to swap the handle; enqueueing
// lets go of the lock before it sets the queue up again.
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

namespace trovia::walk_exec {

inline constexpr std::string_view kLogTarget = "trovia::walk_exec";

// app_data_dir() + "/troviacachedata/content_queue.db".
std::string default_content_queue_path();

// A mutex around at most one open ContentQueue.
class ContentQueueHandle {
 public:
  // The database file is default_content_queue_path(), resolved at each set-up.
  ContentQueueHandle() = default;
  explicit ContentQueueHandle(std::string database_path) : path_(std::move(database_path)) {}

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
    return use(queue_.get());
  }

  std::string database_path() const;

 private:
  std::mutex mutex_;
  std::unique_ptr<content_queue::ContentQueue> queue_;
  std::string path_;
};

// The process-wide handle, created empty on first use and never destroyed.
extern ContentQueueHandle& content_queue_db;

// init() and enqueue() of content_queue_db.
void init_content_queue();
void enqueue_content_files(std::vector<content_queue::ContentQueueItem> items);

}  // namespace trovia::walk_exec
