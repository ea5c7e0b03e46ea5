#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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
      : fd_(fd), wake_(wake), events_(std::move(events)), options_(std::move(options)) {
    budget_ = current_budget(0);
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
    {
      std::lock_guard lock(mutex_);
      // A root is watched whatever the budget.
      int wd = ::inotify_add_watch(fd_, root.c_str(), kWatchMask);
      if (wd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
      watches_[wd] = root;
      if (std::find(roots_.begin(), roots_.end(), root) == roots_.end()) roots_.push_back(root);
    }
    (void)place_watches(true);
    return {};
  }

  std::vector<std::string> rebalance() override { return place_watches(false); }

  std::vector<std::string> unwatched() override {
    std::lock_guard lock(mutex_);
    return {unwatched_.begin(), unwatched_.end()};
  }

  std::size_t watch_count() override {
    std::lock_guard lock(mutex_);
    return watches_.size();
  }

 private:
  struct Candidate {
    std::string path;
    bool preferred = false;
    std::int64_t modified = 0;  // nanoseconds
  };

  bool is_preferred(const std::string& folder) const {
    return std::any_of(options_.preferred.begin(), options_.preferred.end(),
                       [&](const std::string& p) { return within(folder, p); });
  }

  // Every folder below the roots (the roots apart), not following links, with
  // what ranks it. Runs without the mutex: it reads only the file system.
  std::vector<Candidate> list_folders(const std::vector<std::string>& roots) const {
    std::vector<Candidate> out;
    std::vector<std::string> folders(roots.begin(), roots.end());
    std::unordered_set<std::string> seen(roots.begin(), roots.end());
    while (!folders.empty()) {
      std::string folder = std::move(folders.back());
      folders.pop_back();
      int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dfd < 0) continue;
      linux_dir::for_each_dir_entry(dfd, [&](const linux_dir::DirEntry& e) {
        if (e.type != DT_DIR) return true;
        std::string path = linux_dir::join(folder, e.name);
        if ((options_.skip && options_.skip(path)) || !seen.insert(path).second) return true;
        struct stat st;
        std::int64_t modified = 0;
        if (::fstatat(dfd, std::string(e.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
          modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        out.push_back(Candidate{path, is_preferred(path), modified});
        folders.push_back(std::move(path));
        return true;
      });
      ::close(dfd);
    }
    return out;
  }

  // The watches this notifier may hold now.
  std::size_t current_budget(std::size_t own) const {
    std::size_t budget = options_.max_watches;
    if (auto usage = read_watch_usage(options_.limit_files)) {
      const std::size_t others = usage->in_use > own ? usage->in_use - own : 0;
      budget = std::min(budget, watch_budget(usage->limit, others));
    }
    return budget;
  }

  // Gives the folders of the highest rank a watch, as far as the budget goes,
  // and takes the watches of the others away; returns the folders newly
  // watched. Folders that appeared after the listing keep what they have.
  // Unless `always`, the trees are read only when some folder has no watch or
  // the budget is exceeded.
  std::vector<std::string> place_watches(bool always) {
    std::vector<std::string> roots;
    std::size_t own = 0;
    bool all_watched = false;
    {
      std::lock_guard lock(mutex_);
      roots = roots_;
      own = watches_.size();
      all_watched = unwatched_.empty();
    }
    if (!always && all_watched) {
      const std::size_t budget = current_budget(own);
      std::lock_guard lock(mutex_);
      budget_ = budget;
      if (own <= budget) return {};
    }
    std::vector<Candidate> candidates = list_folders(roots);
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.preferred != b.preferred) return a.preferred;
      if (a.modified != b.modified) return a.modified > b.modified;
      return a.path < b.path;
    });
    const std::size_t budget = current_budget(own);
    std::vector<std::string> newly;
    std::lock_guard lock(mutex_);
    budget_ = budget;
    std::unordered_map<std::string, int> by_path;
    for (const auto& [wd, folder] : watches_) by_path.emplace(folder, wd);
    std::size_t keep = budget > roots_.size() ? budget - roots_.size() : 0;
    std::size_t i = 0;
    bool full = false;
    // Folders found unwatched after the listing (made meanwhile) stay listed.
    std::unordered_set<std::string> listed;
    for (const Candidate& c : candidates) listed.insert(c.path);
    std::erase_if(unwatched_, [&](const std::string& f) { return listed.contains(f); });
    for (; i < candidates.size() && i < keep && !full; ++i) {
      const std::string& folder = candidates[i].path;
      if (by_path.contains(folder)) continue;
      int wd = ::inotify_add_watch(fd_, folder.c_str(), kWatchMask);
      if (wd >= 0) {
        watches_[wd] = folder;
        newly.push_back(folder);
      } else if (errno == ENOSPC) {
        full = true;  // the system's own limit: the rest waits for the next round
        unwatched_.insert(folder);
      }
    }
    for (; i < candidates.size(); ++i) {
      const std::string& folder = candidates[i].path;
      unwatched_.insert(folder);
      if (auto found = by_path.find(folder); found != by_path.end()) {
        ::inotify_rm_watch(fd_, found->second);
        watches_.erase(found->second);
      }
    }
    return newly;
  }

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
    if (watches_.size() >= budget_) {
      unwatched_.insert(folder);
      errno = ENOSPC;
      return -1;
    }
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kWatchMask);
    if (wd >= 0) {
      watches_[wd] = folder;
      unwatched_.erase(folder);
    } else if (errno == ENOSPC) {
      unwatched_.insert(folder);
    }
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
        if (e.type != DT_DIR || (options_.skip && options_.skip(path))) return true;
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
    std::vector<std::string> roots;
    {
      std::lock_guard lock(mutex_);
      std::unordered_map<int, std::string> before = std::move(watches_);
      watches_.clear();
      for (const std::string& root : roots_) {
        int wd = ::inotify_add_watch(fd_, root.c_str(), kWatchMask);
        if (wd >= 0) watches_[wd] = root;
      }
      for (const auto& [wd, folder] : before)
        if (!watches_.contains(wd)) ::inotify_rm_watch(fd_, wd);
      roots = roots_;
    }
    (void)place_watches(true);
    for (std::string& root : roots) push(kinds_event(std::move(root), kChangeRescan));
  }

  // Renames the watched folders at or below `from` to lie below `to`.
  void move_watches(const std::string& from, const std::string& to) {
    for (auto& [wd, path] : watches_)
      if (within(path, from)) path = to + path.substr(from.size());
    std::vector<std::string> moved;
    for (auto it = unwatched_.lower_bound(from); it != unwatched_.end() && it->starts_with(from);) {
      if (within(*it, from)) {
        moved.push_back(to + it->substr(from.size()));
        it = unwatched_.erase(it);
      } else {
        ++it;
      }
    }
    unwatched_.insert(moved.begin(), moved.end());
  }

  // Drops the watches of folders at or below `folder`.
  void drop_watches(const std::string& folder) {
    for (auto it = unwatched_.lower_bound(folder); it != unwatched_.end() && it->starts_with(folder);)
      it = within(*it, folder) ? unwatched_.erase(it) : std::next(it);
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
  std::mutex mutex_;                              // guards the four below
  std::unordered_map<int, std::string> watches_;  // watch descriptor -> folder
  std::vector<std::string> roots_;                // as given to watch()
  std::set<std::string> unwatched_;               // folders below the roots without a watch
  std::size_t budget_ = 0;                        // as the last placing found it
  // Reader thread only:
  std::optional<ChangeEvent> held_;
  std::optional<PendingMove> move_;
  std::thread reader_;
};

// The watches listed in one "fdinfo" file.
std::size_t count_watch_lines(const std::filesystem::path& fdinfo) {
  std::ifstream in(fdinfo);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("inotify wd:")) ++n;
  return n;
}

// A whole decimal number alone on the first line of `file`.
std::optional<std::size_t> read_number(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  std::size_t value = 0;
  auto parsed = std::from_chars(line.data(), line.data() + line.size(), value);
  if (line.empty() || parsed.ec != std::errc{} || parsed.ptr != line.data() + line.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<WatchUsage> read_watch_usage(const WatchLimitFiles& files) {
  if (files.limit.empty()) return std::nullopt;
  std::optional<std::size_t> limit = read_number(files.limit);
  if (!limit) return std::nullopt;
  WatchUsage usage{*limit, 0};
  namespace fs = std::filesystem;
  std::error_code ec;
  const uid_t me = ::getuid();
  // Processes come and go while they are listed: an entry that cannot be read is skipped.
  for (fs::directory_iterator it(files.processes, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& process = *it;
    const std::string pid = process.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    struct stat st;
    // The limit counts the watches of one user's processes.
    if (::stat(process.path().c_str(), &st) != 0 || st.st_uid != me) continue;
    std::error_code fd_ec;
    for (fs::directory_iterator fd(process.path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end; fd.increment(fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd->path(), link_ec).string() != "anon_inode:inotify") continue;
      usage.in_use += count_watch_lines(process.path() / "fdinfo" / fd->path().filename());
    }
  }
  return usage;
}

std::size_t watch_budget(std::size_t limit, std::size_t others) {
  const std::size_t half = limit / 2;
  const std::size_t usable = limit - limit / 4;  // a quarter stays free
  return std::min(half, usable > others ? usable - others : 0);
}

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
