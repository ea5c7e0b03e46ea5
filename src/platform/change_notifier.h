// The file-system change notifier: watches folder trees and sends one event per
// change into a channel.
//
// Event kinds (bits of `kinds`):
//   0x02 create   an entry appeared; also the new name of a move whose old name
//                 was not seen just before (moved in from outside)
//   0x04 remove   an entry was deleted; also the old name of a move not followed
//                 at once by its new name (moved out)
//   0x08 rename   both names of a move inside the watched trees, as two events
//                 sharing a cookie
//   0x10 write    contents, size, attributes or times changed
//   0x40 rescan   changes at or below `path` were lost (the system's event queue
//                 overflowed). `path` is a watched root: the subtree to
//                 reconcile. Before sending it the notifier has read that
//                 subtree again, watches the folders that appeared, has dropped
//                 the watches of folders that are gone and follows folders that
//                 moved under their new names; entries that changed meanwhile
//                 get no events of their own, so the receiver compares
//                 everything below `path` with what it knows. One rescan event
//                 per root given to watch(), with no cookie.
// An event carries an error instead of kinds when folders that appeared (made or
// moved in) could not be watched (the watch limit was reached). Its path is the
// first such folder and its message counts the others ("folder watch limit
// reached: <first> and N more folders"): one error per new folder or rescan,
// however many failed, and the rest keeps working.
//
// Budget: inotify watches are counted per user, and a program that takes them
// all leaves none to file managers, editors and build tools. The notifier takes
// at most watch_budget() of them (half the user's limit, and never so many that
// less than a quarter of the limit is left free), reading the limit and what the
// user's processes hold from /proc. When the folders are more than the budget,
// the roots are watched, then the folders below `preferred` (the user's home),
// then the others by their modification time, most recent first; the rest are
// listed by unwatched() for the receiver to look at by other means. rebalance()
// reads the budget again, drops watches of the lowest rank when others need
// them and adds watches when some became free (also after the limit was
// raised).
//
// Watching is recursive: one watch per folder, and a folder that appears (made
// or moved in) is watched with everything below it; for a folder that was made,
// entries that appeared in it before its watch was in place are reported as
// created. Links are not followed.
//
// Identical consecutive events are sent once: an event is held back until a
// different one arrives or the trees are quiet for `settle`, and a repeat of
// the held event is dropped (1 000 writes in a row give one write event).
//
// Concurrency: watch(), rebalance(), unwatched() and watch_count() may be called
// from any thread while events are read on the notifier's own reader thread;
// one mutex guards the table of watches, the list of roots, the list of folders
// without a watch and the budget. The trees are read and /proc is counted
// without it. Nothing is sent into the channel while that mutex is held, so a
// full channel holds up only the reader thread, never the other side. While the reader waits on a full
// channel the system's queue may overflow; that ends in rescan events.
// Destroying the notifier stops and joins the reader and drops its sender, after
// which receivers learn that no sender is left.
//
//   auto [sender, events] = tessera::core::bounded_channel<ChangeEvent>(kChangeChannelCapacity);
//   auto notifier = create_change_notifier(std::move(sender));
//   (*notifier)->watch("/home/u/");
//   while (auto e = events.recv()) handle(*e);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <system_error>
#include <vector>

#include "tessera/core/channel.h"

namespace trovia::platform {

inline constexpr std::uint32_t kChangeCreate = 0x02;
inline constexpr std::uint32_t kChangeRemove = 0x04;
inline constexpr std::uint32_t kChangeRename = 0x08;
inline constexpr std::uint32_t kChangeWrite = 0x10;
inline constexpr std::uint32_t kChangeRescan = 0x40;

class ChangeError {
 public:
  explicit ChangeError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  friend bool operator==(const ChangeError&, const ChangeError&) = default;

 private:
  std::string message_;
};

struct ChangeEvent {
  std::optional<std::string> path;
  std::expected<std::uint32_t, ChangeError> kinds;
  std::optional<std::uint32_t> cookie;
  friend bool operator==(const ChangeEvent&, const ChangeEvent&) = default;
};

using ChangeSender = tessera::core::Sender<ChangeEvent>;
using ChangeReceiver = tessera::core::Receiver<ChangeEvent>;
// A capacity for the event channel that bursts of changes do not fill.
inline constexpr std::size_t kChangeChannelCapacity = 1 << 16;

// Where the user's watch limit and the watches in use are read.
struct WatchLimitFiles {
  // The limit; an empty name means no limit of the system's is known.
  std::string limit = "/proc/sys/fs/inotify/max_user_watches";
  // Process folders, whose descriptors ("fd/N" links to "anon_inode:inotify")
  // have their watches listed in "fdinfo/N" (one "inotify wd:" line each).
  std::string processes = "/proc";
};

struct WatchUsage {
  std::size_t limit = 0;   // the user's limit
  std::size_t in_use = 0;  // held by all the user's processes, this one included
};

// The user's limit and use; nullopt when the limit cannot be read.
std::optional<WatchUsage> read_watch_usage(const WatchLimitFiles& files);

// How many watches a notifier may hold while others hold `others`: half the
// limit, and no more than leaves a quarter of it free.
std::size_t watch_budget(std::size_t limit, std::size_t others);

struct NotifierOptions {
  // How long a held event waits for a repeat.
  std::chrono::milliseconds settle{50};
  // At most this many folder watches (besides the budget of the system's limit).
  std::size_t max_watches = std::numeric_limits<std::size_t>::max();
  WatchLimitFiles limit_files{};
  // Watched first when not all folders can be.
  std::vector<std::string> preferred{};
  // Folders never watched, nor anything below them.
  std::function<bool(std::string_view folder)> skip{};
};

class ChangeNotifier {
 public:
  virtual ~ChangeNotifier() = default;
  // Watches `root` and the folders below it, as many as the budget allows.
  // Fails when `root` itself cannot be watched.
  virtual std::expected<void, std::error_code> watch(const std::string& root) = 0;
  // Reads the budget again and moves the watches to fit it (see above); returns
  // the folders that got a watch.
  virtual std::vector<std::string> rebalance() = 0;
  // The folders below the roots that have no watch, sorted.
  virtual std::vector<std::string> unwatched() = 0;
  virtual std::size_t watch_count() = 0;
};

std::expected<std::unique_ptr<ChangeNotifier>, std::error_code> create_change_notifier(
    ChangeSender events, NotifierOptions options = {});

}  // namespace trovia::platform
