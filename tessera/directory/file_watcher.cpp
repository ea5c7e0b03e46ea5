/*
 * Polls one file and notifies subscribers when the checksum of its lines changes. The first
 * subscription starts a detached thread, which compares checksums, broadcasts, and sleeps until
 * the interval passes or the destructor signals a stop. That thread owns a copy of the path and
 * shares ownership of the router and state, so it can outlive the watcher.
 */
#include "tessera/directory/file_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tessera/common/crc32.h"
#include "tessera/core/debug_fmt.h"
#include "tessera/core/poison_lock.h"
#include "tessera/core/threads.h"
#include "tessera/json/utf8.h"
#include "tessera/log/log.h"

namespace tessera::directory {
namespace {

constexpr const char* kWatcherTarget = "tessera::directory::file_watcher";
constexpr auto kPollInterval = std::chrono::milliseconds(500);

IoResult<std::string> read_whole(int fd) {
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply retried.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

void poll_loop(const std::filesystem::path& path, WatchEventRouter& router, MetaFileWatcher::Shared& shared) {
  std::optional<std::uint32_t> current;
  while (shared.state.load() == MetaFileWatcher::kRunning) {
    // current starts empty, so the first successful read counts as a change and is broadcast. A
    // failed read leaves current alone and is tried again at the next poll.
    if (auto checksum = meta_file_checksum(path); checksum && current != *checksum) {
      LOG_INFO(kWatcherTarget, "Meta file {} was modified", core::quoted(path.native()));
      watch_router_broadcast(router).wait();
      current = *checksum;
    }
    std::unique_lock lock(shared.mutex);
    // The predicate is tested before sleeping, so a stop set since the loop condition ran ends the
    // wait at once.
    shared.wake.wait_for(lock, kPollInterval, [&] { return shared.state.load() != MetaFileWatcher::kRunning; });
  }
}

}  // namespace

IoResult<std::uint32_t> meta_file_checksum(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    IoError error = IoError::from_errno(errno);
    LOG_WARN(kWatcherTarget, "Failed to open meta file {}: {}", core::quoted(path.native()), error.debug());
    return std::unexpected(std::move(error));
  }
  auto content = read_whole(fd);
  ::close(fd);
  // Tested only after the close, so the descriptor is released on both paths.
  if (!content) return std::unexpected(std::move(content.error()));

  common::Crc32 crc;
  std::string_view rest = *content;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Line ends stay out of the checksum: "a\r\nb" and "a\nb" give the same value. A final \r with
    // no newline after it is kept.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Checking line by line is enough, because a newline byte cannot occur inside a multi-byte
    // UTF-8 sequence.
    if (!json::is_valid_utf8(line)) {
      return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
    }
    crc.update(line);
  }
  return crc.finalize();
}

MetaFileWatcher::MetaFileWatcher(std::filesystem::path path)
    : path_(std::move(path)), router_(std::make_shared<WatchEventRouter>()), shared_(std::make_shared<Shared>()) {}

MetaFileWatcher::~MetaFileWatcher() {
  {
    // Storing under the mutex keeps the stop from falling between the poller's predicate test and
    // its sleep, where the notification would be lost.
    std::lock_guard lock(shared_->mutex);
    shared_->state.store(kStopped);
  }
  shared_->wake.notify_all();
}

WatchHandle open_meta_watcher(MetaFileWatcher& watcher, WatchCallback callback) {
  // Subscribing before the thread starts lets the first callback receive the initial broadcast.
  WatchHandle handle = watch_router_subscribe(*watcher.router_, std::move(callback));
  int idle = MetaFileWatcher::kIdle;
  // Only the caller that moves the state from idle to running spawns the thread; later or
  // concurrent callers just subscribe.
  if (watcher.shared_->state.compare_exchange_strong(idle, MetaFileWatcher::kRunning)) {
    auto started = core::spawn_detached(std::string(core::kMetaFileWatcherThread),
                                        [path = watcher.path_, router = watcher.router_, shared = watcher.shared_] {
                                          poll_loop(path, *router, *shared);
                                        });
    if (!started) core::abort_with("Failed to spawn meta file watcher thread");
  }
  return handle;
}

}  // namespace tessera::directory
