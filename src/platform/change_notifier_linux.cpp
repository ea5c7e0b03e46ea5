#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "src/platform/change_notifier.h"
#include "src/platform/dir_entries_linux.h"

namespace trovia::platform {

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool within(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                            (folder.ends_with('/') || path[folder.size()] == '/'));
}

ChangeEvent kinds_event(std::string path, std::uint32_t kinds, std::optional<std::uint32_t> cookie = std::nullopt) {
  return ChangeEvent{std::move(path), kinds, cookie};
}

class InotifyNotifier final : public ChangeNotifier {
 public:
  InotifyNotifier(int fd, int wake, ChangeSender events, NotifierOptions options)
      : fd_(fd), wake_(wake), events_(std::move(events)), options_(options) {
    reader_ = std::thread([this] { read_loop(); });
  }

  ~InotifyNotifier() override {
    std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    reader_.join();
    ::close(fd_);
    ::close(wake_);
    events_.reset();  // receivers now learn that the notifier is gone
  }

  std::expected<void, std::error_code> watch(const std::string& root) override {
    WatchFailures failed;
    {
      std::lock_guard lock(mutex_);
      if (add_watch(root) < 0) return std::unexpected(std::error_code(errno, std::system_category()));
      if (std::find(roots_.begin(), roots_.end(), root) == roots_.end()) roots_.push_back(root);
      watch_below(root, nullptr, failed);
    }
    if (auto error = failed.event()) (void)events_->send(std::move(*error));
    return {};
  }

 private:
  // Folders that hit the watch limit during one walk, reported as one error.
  struct WatchFailures {
    std::string first;
    std::size_t count = 0;
    void add(const std::string& folder) {
      if (count++ == 0) first = folder;
    }

    // The one error event for these failures, if there were any. It is sent
    // without the mutex held: a send waits while the channel is full.
    std::optional<ChangeEvent> event() const {
      if (count == 0) return std::nullopt;
      std::string message = "folder watch limit reached: " + first;
      if (count > 1) message += " and " + std::to_string(count - 1) + " more folders";
      return ChangeEvent{first, std::unexpected(ChangeError{std::move(message)}), {}};
    }
  };

  // Adds one folder's watch; -1 with errno set on failure. Adding a folder
  // already watched gives its existing descriptor.
  int add_watch(const std::string& folder) {
    if (watches_.size() >= options_.max_watches) {
      errno = ENOSPC;
      return -1;
    }
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kWatchMask);
    if (wd >= 0) watches_[wd] = folder;
    return wd;
  }

  // Watches every folder below `top` (already watched itself). With `created`,
  // every entry found is also appended there as created. Folders past the watch
  // limit go to `failed`.
  void watch_below(const std::string& top, std::vector<ChangeEvent>* created, WatchFailures& failed) {
    std::vector<std::string> folders{top};
    while (!folders.empty()) {
      std::string folder = std::move(folders.back());
      folders.pop_back();
      int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dfd < 0) continue;  // gone again, or unreadable: nothing below to watch
      linux_dir::for_each_dir_entry(dfd, [&](const linux_dir::DirEntry& e) {
        std::string path = linux_dir::join(folder, e.name);
        if (created) created->push_back(kinds_event(path, kChangeCreate));
        if (e.type != DT_DIR) return true;
        if (add_watch(path) >= 0) {
          folders.push_back(std::move(path));
        } else if (errno == ENOSPC) {
          failed.add(path);
        }
        return true;
      });
      ::close(dfd);
    }
  }

  // After an overflow: reads every root again. A folder keeps its descriptor
  // (the system gives the same one for the same folder) under the path it has
  // now, new folders get theirs, and the descriptors of folders no longer found
  // are removed. Then each root is reported for the receiver to reconcile.
  void rescan() {
    settle_move();
    WatchFailures failed;
    std::vector<std::string> roots;
    {
      std::lock_guard lock(mutex_);
      std::unordered_map<int, std::string> before = std::move(watches_);
      watches_.clear();
      for (const std::string& root : roots_)
        if (add_watch(root) >= 0) watch_below(root, nullptr, failed);
      for (const auto& [wd, folder] : before)
        if (!watches_.contains(wd)) ::inotify_rm_watch(fd_, wd);
      roots = roots_;
    }
    for (std::string& root : roots) push(kinds_event(std::move(root), kChangeRescan));
    if (auto error = failed.event()) push(std::move(*error));
  }

  // Renames the watched folders at or below `from` to lie below `to`.
  void move_watches(const std::string& from, const std::string& to) {
    for (auto& [wd, path] : watches_)
      if (within(path, from)) path = to + path.substr(from.size());
  }

  // Drops the watches of folders at or below `folder`.
  void drop_watches(const std::string& folder) {
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (within(it->second, folder)) {
        ::inotify_rm_watch(fd_, it->first);
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Holds `e` back, sending what was held unless `e` repeats it.
  void push(ChangeEvent e) {
    if (held_ && *held_ == e) return;
    flush_held();
    held_ = std::move(e);
  }
  void flush_held() {
    if (held_) (void)events_->send(std::move(*held_));
    held_.reset();
  }

  struct PendingMove {
    std::string path;
    std::uint32_t cookie;
    bool is_dir;
  };

  // The old name of a move that no new name followed: it left the trees.
  void settle_move() {
    if (!move_) return;
    PendingMove m = std::move(*move_);
    move_.reset();
    if (m.is_dir) {
      std::lock_guard lock(mutex_);
      drop_watches(m.path);
    }
    push(kinds_event(m.path, kChangeRemove));
  }

  void handle(const struct inotify_event& ev, std::string_view name) {
    if (ev.mask & IN_Q_OVERFLOW) {
      rescan();
      return;
    }
    std::string path;
    {
      std::lock_guard lock(mutex_);
      auto found = watches_.find(ev.wd);
      if (found == watches_.end()) return;
      if (ev.mask & IN_IGNORED) {
        watches_.erase(found);
        return;
      }
      path = name.empty() ? found->second : linux_dir::join(found->second, name);
    }
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    if (ev.mask & IN_MOVED_TO) {
      if (move_ && move_->cookie == ev.cookie) {
        PendingMove m = std::move(*move_);
        move_.reset();
        if (is_dir) {
          std::lock_guard lock(mutex_);
          move_watches(m.path, path);
        }
        push(kinds_event(m.path, kChangeRename, ev.cookie));
        push(kinds_event(path, kChangeRename, ev.cookie));
        return;
      }
      settle_move();
      push(kinds_event(path, kChangeCreate));
      if (is_dir) watch_new_folder(path, false);
      return;
    }
    settle_move();
    if (ev.mask & IN_MOVED_FROM) {
      move_ = PendingMove{path, ev.cookie, is_dir};
    } else if (ev.mask & IN_CREATE) {
      push(kinds_event(path, kChangeCreate));
      if (is_dir) watch_new_folder(path, true);
    } else if (ev.mask & IN_DELETE) {
      push(kinds_event(path, kChangeRemove));
    } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
      push(kinds_event(path, kChangeWrite));
    }
  }

  void watch_new_folder(const std::string& path, bool report_contents) {
    std::vector<ChangeEvent> created;
    WatchFailures failed;
    {
      std::lock_guard lock(mutex_);
      if (add_watch(path) >= 0) {
        watch_below(path, report_contents ? &created : nullptr, failed);
      } else if (errno == ENOSPC) {
        failed.add(path);
      }
    }
    for (ChangeEvent& e : created) push(std::move(e));
    if (auto error = failed.event()) push(std::move(*error));
  }

  void read_loop() {
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      bool holding = held_ || move_;
      int ready = ::poll(fds, 2, holding ? static_cast<int>(options_.settle.count()) : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) break;
      if (ready == 0) {  // quiet for the settle time
        settle_move();
        flush_held();
        continue;
      }
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) break;
      std::size_t end = static_cast<std::size_t>(got);
      for (std::size_t at = 0; at + sizeof(struct inotify_event) <= end;) {
        struct inotify_event ev;
        std::memcpy(&ev, buffer + at, sizeof ev);
        std::size_t next = at + sizeof ev + ev.len;
        if (next > end) break;  // a record the kernel never writes; stop rather than read past it
        const char* raw = buffer + at + sizeof ev;
        handle(ev, std::string_view(raw, ev.len ? ::strnlen(raw, ev.len) : 0));
        at = next;
      }
    }
    settle_move();
    flush_held();
  }

  int fd_;
  int wake_;
  std::optional<ChangeSender> events_;
  NotifierOptions options_;
  std::mutex mutex_;                              // guards watches_ and roots_
  std::unordered_map<int, std::string> watches_;  // watch descriptor -> folder
  std::vector<std::string> roots_;                // as given to watch()
  // Reader thread only:
  std::optional<ChangeEvent> held_;
  std::optional<PendingMove> move_;
  std::thread reader_;
};

}  // namespace

std::expected<std::unique_ptr<ChangeNotifier>, std::error_code> create_change_notifier(
    ChangeSender events, NotifierOptions options) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    std::error_code error(errno, std::system_category());
    ::close(fd);
    return std::unexpected(error);
  }
  return std::unique_ptr<ChangeNotifier>(new InotifyNotifier(fd, wake, std::move(events), options));
}

}  // namespace trovia::platform
