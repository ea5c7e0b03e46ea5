// A parallel directory walk: worker threads read folders while the caller
// consumes the entries, one at a time, on its own thread.
//
// What is yielded:
//   - the root first (depth 0), whatever its name; a root that cannot be read at
//     all yields one error item;
//   - then, folder by folder as the workers finish reading them, each folder's
//     children (depth = the folder's + 1), in listing order. A folder is always
//     yielded before anything below it.
//   - below the root, names beginning with "." are left out together with
//     everything under them (when `skip_hidden`);
//   - symbolic links are yielded as entries (is_dir false) and never followed;
//   - a folder on another device than the root is yielded but not read;
//   - a folder that cannot be opened or listed yields one error item after its
//     own entry.
// Before a folder's children are yielded or descended into, `process_read_dir`
// may change the list: clearing `read_children` keeps a folder out of the walk
// while it is still yielded itself. It runs on the workers, for several folders
// at once, and once on the calling thread with a list holding only the root.
//
// Concurrency: the walk object belongs to the consuming thread; next() is called
// from that thread only. Destroying the walk stops the workers (each finishes at
// most the folder chunk it is reading) and joins them before returning.
//
//   ParallelWalk walk(root, {.process_read_dir = filter});
//   while (auto item = walk.next()) {
//     if (!*item) { log(item->error()); continue; }
//     const WalkEntry& e = **item;
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tessera/core/channel.h"

namespace trovia::platform {

struct WalkEntry {
  std::string path;  // the folder's path, "/" and the name (the root: as given)
  std::string name;  // the last component, bytes as the file system keeps them
  bool is_dir = false;      // a folder itself, not a link to one
  bool is_symlink = false;
  std::uint64_t inode = 0;  // as the folder listing gives it (the root: from lstat)
  std::uint64_t parent_inode = 0;  // the containing folder's; 0 for the root
  std::size_t depth = 0;
  // For folders: whether the walk reads this folder's contents.
  bool read_children = false;
};

struct WalkError {
  std::string path;  // the folder or entry that could not be read
  std::error_code error;
};

using WalkItem = std::expected<WalkEntry, WalkError>;

struct WalkOptions {
  // Worker threads; 0 chooses from the number of processors.
  std::size_t threads = 0;
  bool skip_hidden = true;
  // Called with the folder's entry and its children.
  std::function<void(const WalkEntry& folder, std::vector<WalkItem>& children)> process_read_dir;
};

class ParallelWalk {
 public:
  ParallelWalk(std::string root, WalkOptions options = {});
  ~ParallelWalk();
  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  // The next item, waiting for the workers; nullopt when the walk is complete.
  std::optional<WalkItem> next();

  // Every item of the folder listing that next() would yield next, at once;
  // empty when the walk is complete.
  std::vector<WalkItem> next_batch();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::optional<tessera::core::Receiver<std::vector<WalkItem>>> in_;
  std::vector<WalkItem> batch_;
  std::size_t at_ = 0;
};

// The number of walk workers chosen for `threads` = 0.
std::size_t default_walk_threads();

}  // namespace trovia::platform
