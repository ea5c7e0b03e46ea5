/*
 * Walks a directory tree with a pool of threads that share one queue of folders. Each worker takes
 * a folder from the front, lists it, sends its children as one batch through a bounded channel and
 * queues the subfolders to read, while the consumer unpacks the batches. The constructor examines
 * the root itself, so the first batch is ready before a worker exists. One mutex guards the queue,
 * the count of unfinished folders and the stop mark; when the count reaches zero the channel is
 * closed, which ends the consumer's loop, and the idle workers return.
 */
#include "src/platform/parallel_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "src/platform/dir_entries_linux.h"
#include "tessera/core/channel.h"

namespace trovia::platform {

namespace {

// Folder listings the workers may have read ahead of the consumer.
constexpr std::size_t kReadAhead = 256;

// Trailing slashes go first, so "/srv/data/" gives "data"; "/" alone stays "/".
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

std::size_t default_walk_threads() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the number is unknown, which becomes 4 here; 16
  // processors give 8 threads.
  return std::clamp<std::size_t>(n == 0 ? 4 : n, 1, 8);
}

struct ParallelWalk::Shared {
  WalkOptions options;
  dev_t device = 0;
  // Folder listings on their way to the consumer. The sender goes when the walk
  // is complete (no folder waiting or being read, so no worker is sending).
  std::optional<tessera::core::Sender<std::vector<WalkItem>>> out;

  std::mutex mutex;
  std::condition_variable work;
  std::deque<WalkEntry> folders;  // waiting to be read
  // An empty queue with this above zero means a folder is still being read and may add more, so
  // idle workers wait instead of returning.
  std::size_t pending = 0;        // waiting or being read
  bool stop = false;
  std::vector<std::thread> workers;

  void run() {
    for (;;) {
      WalkEntry folder;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return stop || !folders.empty() || pending == 0; });
        if (stop || folders.empty()) return;
        folder = std::move(folders.front());
        folders.pop_front();
      }
      std::vector<WalkEntry> next;
      read_folder(folder, next);
      std::lock_guard lock(mutex);
      // The subfolders are counted before the finished folder is taken off: with one folder
      // pending and three found below it, the count goes 1, 4, 3 and cannot touch zero while work
      // remains.
      pending += next.size();
      for (WalkEntry& f : next) folders.push_back(std::move(f));
      if (--pending == 0) out.reset();  // the walk is complete
      work.notify_all();
    }
  }

  bool stopping() {
    std::lock_guard lock(mutex);
    return stop;
  }

  // Reads one folder, yields its children and hands back the subfolders to read.
  void read_folder(const WalkEntry& folder, std::vector<WalkEntry>& next) {
    std::vector<WalkItem> children;
    // O_NOFOLLOW makes the open fail if the folder was replaced by a link after it was listed.
    int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      children.push_back(std::unexpected(WalkError{folder.path, last_error()}));
      (void)out->send(std::move(children));
      return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      children.push_back(std::unexpected(WalkError{folder.path, last_error()}));
    } else if (st.st_dev == device) {
      bool stopped = false;
      std::size_t seen = 0;
      std::error_code failed = linux_dir::for_each_dir_entry(fd, [&](const linux_dir::DirEntry& e) {
        // Looking at the stop mark once per 256 entries keeps its lock off the hot path.
        if ((++seen & 0xFF) == 0 && stopping()) {
          stopped = true;
          return false;
        }
        if (options.skip_hidden && e.name.starts_with('.')) return true;
        WalkEntry child;
        child.path = linux_dir::join(folder.path, e.name);
        child.name = std::string(e.name);
        child.is_dir = e.type == DT_DIR;
        child.is_symlink = e.type == DT_LNK;
        child.inode = e.inode;
        child.parent_inode = folder.inode;
        child.depth = folder.depth + 1;
        child.read_children = child.is_dir;
        children.push_back(std::move(child));
        return true;
      });
      if (stopped) {
        ::close(fd);
        return;
      }
      // Entries read before the failure stay in the list, and the error item follows them.
      if (failed) children.push_back(std::unexpected(WalkError{folder.path, failed}));
    }
    ::close(fd);
    if (options.process_read_dir) options.process_read_dir(folder, children);
    // The subfolders are copied before the send moves the list away, and after the filter had its
    // say. The caller queues them only once this batch is sent, which keeps a folder's entry ahead
    // of anything below it.
    for (const WalkItem& child : children)
      if (child && child->is_dir && child->read_children) next.push_back(*child);
    if (!children.empty() && !out->send(std::move(children))) next.clear();  // the consumer is gone
  }
};

ParallelWalk::ParallelWalk(std::string root, WalkOptions options) : shared_(std::make_shared<Shared>()) {
  auto [sender, receiver] = tessera::core::bounded_channel<std::vector<WalkItem>>(kReadAhead);
  shared_->out.emplace(std::move(sender));
  in_.emplace(std::move(receiver));
  shared_->options = std::move(options);
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    batch_.push_back(std::unexpected(WalkError{root, last_error()}));
    shared_->out.reset();
    return;
  }
  WalkEntry entry;
  entry.name = last_component(root);
  entry.path = std::move(root);
  entry.is_dir = S_ISDIR(st.st_mode);
  entry.is_symlink = S_ISLNK(st.st_mode);
  entry.inode = st.st_ino;
  entry.read_children = entry.is_dir;
  shared_->device = st.st_dev;
  batch_.push_back(std::move(entry));
  if (shared_->options.process_read_dir) shared_->options.process_read_dir(WalkEntry{}, batch_);
  const WalkItem& first = batch_.front();
  if (!first || !first->is_dir || !first->read_children) {
    shared_->out.reset();
    return;
  }
  // No worker runs yet, so the queue and the count are set without the lock.
  shared_->folders.push_back(*first);
  shared_->pending = 1;
  std::size_t threads = shared_->options.threads ? shared_->options.threads : default_walk_threads();
  // A plain pointer is enough for the workers, because the destructor joins them while shared_
  // still holds the state.
  for (std::size_t i = 0; i < threads; ++i) shared_->workers.emplace_back([s = shared_.get()] { s->run(); });
}

ParallelWalk::~ParallelWalk() {
  {
    // Setting the mark under the lock keeps a worker that has just tested its wait condition from
    // missing the wake-up.
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->work.notify_all();
  in_.reset();  // a worker waiting for room wakes: its send fails
  for (std::thread& t : shared_->workers) t.join();
}

std::vector<WalkItem> ParallelWalk::next_batch() {
  if (at_ < batch_.size()) {
    // Hands over what next() has not taken yet: with at_ at 2 in a batch of 5, the last three
    // items are moved out.
    std::vector<WalkItem> rest(std::make_move_iterator(batch_.begin() + static_cast<std::ptrdiff_t>(at_)),
                               std::make_move_iterator(batch_.end()));
    batch_.clear();
    at_ = 0;
    return rest;
  }
  batch_.clear();
  at_ = 0;
  if (auto got = in_->recv()) return std::move(*got);
  return {};
}

std::optional<WalkItem> ParallelWalk::next() {
  // A loop rather than a single test, so that an empty batch would be passed over instead of
  // indexed.
  while (at_ >= batch_.size()) {
    auto got = in_->recv();
    if (!got) return std::nullopt;
    batch_ = std::move(*got);
    at_ = 0;
  }
  return std::move(batch_[at_++]);
}

}  // namespace trovia::platform
