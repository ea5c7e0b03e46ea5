// Watching meta.json for commits.
//
// There is no notification path from a writer to the readers of an index, in this
// process or another; instead each file-system directory owns a MetaFileWatcher that,
// from its first subscription on, polls a checksum of meta.json every 500 ms on the
// "thread-tessera-meta-file-watcher" thread and broadcasts to the subscribers when it
// changes (the first readable content after the start counts as a change). Several
// commits within one interval give one broadcast; a rewrite that keeps the lines (a
// change of line endings included) gives none.
//
// The thread holds the router and the state word, never the directory, so releasing
// the directory (which sets the state to stopped) ends the thread at its next check.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "tessera/core/error.h"
#include "tessera/directory/watch_event_router.h"

namespace tessera::directory {

class MetaFileWatcher {
 public:
  enum State : int { kIdle = 0, kRunning = 1, kStopped = 2 };

  // A watcher of `path`, not yet running.
  explicit MetaFileWatcher(std::filesystem::path path);
  // Stops the thread, if one runs; it ends at its next check.
  ~MetaFileWatcher();
  MetaFileWatcher(const MetaFileWatcher&) = delete;
  MetaFileWatcher& operator=(const MetaFileWatcher&) = delete;

  const std::filesystem::path& path() const { return path_; }
  State state() const { return static_cast<State>(shared_->state.load()); }

  // Shared with the polling thread.
  struct Shared {
    std::atomic<int> state{kIdle};
    std::mutex mutex;  // with `wake`, cuts the sleep short when stopped
    std::condition_variable wake;
  };

 private:
  friend WatchHandle open_meta_watcher(MetaFileWatcher& watcher, WatchCallback callback);

  std::filesystem::path path_;
  std::shared_ptr<WatchEventRouter> router_;
  std::shared_ptr<Shared> shared_;
};

// Subscribes the callback and, on the first subscription ever, starts the polling
// thread (a start failure stops the program: "Failed to spawn meta file watcher thread").
WatchHandle open_meta_watcher(MetaFileWatcher& watcher, WatchCallback callback);

// CRC-32 over the file's lines, each without its "\n" and a "\r" right before it.
// A line that is not valid UTF-8 is an error ("stream did not contain valid UTF-8").
IoResult<std::uint32_t> meta_file_checksum(const std::filesystem::path& path);

}  // namespace tessera::directory
