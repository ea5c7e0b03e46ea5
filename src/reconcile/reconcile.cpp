#include "src/reconcile/reconcile.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <unordered_set>
#include <utility>

#include "src/idx_store/init/background_commit.h"
#include "src/platform/file_metadata.h"
#include "src/platform/parallel_walk.h"
#include "src/utils/paths.h"
#include "src/walk_exec/crawl.h"
#include "src/walk_exec/state_marks.h"
#include "tessera/log/log.h"

namespace trovia::reconcile {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using walk_exec::CrawlIndex;

namespace {

std::string_view trimmed(std::string_view p) {
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  return p;
}

// The key under which the index holds `path`, without a trailing "/".
std::string index_key(std::string_view path) { return std::string(trimmed(utils::normalize_drive_path(path))); }

std::string child_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// The later of a path's own two times: a file copied in with an old
// modification time still has a new status-change time.
Clock::time_point changed_at(const platform::FileMetadata& meta) {
  return std::max(meta.modified, meta.status_changed);
}

bool changed_since(const std::string& path, Clock::time_point since) {
  auto meta = platform::file_metadata(path);
  return meta && changed_at(*meta) >= since;
}

void re_add(CrawlIndex& index, const std::string& path, bool is_dir) {
  std::string name = utils::path_file_name(path);
  std::string ext(utils::path_extension(name));
  index.add_document_with_content(name, path, is_dir, ext);
}

// The folder part of a key ("" for a key without one).
std::string_view parent_key(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash == 0 ? 1 : slash);
}

// What the index holds below the drive's root, by folder. A drive holds every
// path once: the keys sorted (for the paths below a folder), each one's kind
// beside it, and an order of the keys by folder, then key (for a folder's
// children), since a restart's pass holds the whole drive at once.
class IndexedTree {
 public:
  explicit IndexedTree(std::vector<CrawlIndex::IndexedEntry> entries) {
    for (auto& e : entries) e.path = index_key(e.path);
    // A path indexed twice is one entry, of the kind of its last document.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    keys_.reserve(entries.size());
    dirs_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].path == entries[i].path) continue;
      keys_.push_back(std::move(entries[i].path));
      dirs_.push_back(entries[i].is_dir);
    }
    std::vector<CrawlIndex::IndexedEntry>().swap(entries);
    by_folder_.resize(keys_.size());
    for (std::uint32_t i = 0; i < by_folder_.size(); ++i) by_folder_[i] = i;
    std::sort(by_folder_.begin(), by_folder_.end(), [this](std::uint32_t a, std::uint32_t b) {
      return std::pair(parent_key(keys_[a]), std::string_view(keys_[a])) <
             std::pair(parent_key(keys_[b]), std::string_view(keys_[b]));
    });
  }

  // The keys of the indexed children of `folder`.
  std::vector<std::string_view> children(const std::string& folder) const {
    const std::string key = index_key(folder);
    const auto [from, to] = std::equal_range(
        by_folder_.begin(), by_folder_.end(), std::string_view(key),
        Overloaded{[this](std::uint32_t i, std::string_view k) { return parent_key(keys_[i]) < k; },
                   [this](std::string_view k, std::uint32_t i) { return k < parent_key(keys_[i]); }});
    std::vector<std::string_view> out;
    out.reserve(static_cast<std::size_t>(to - from));
    for (auto it = from; it != to; ++it) out.push_back(keys_[*it]);
    return out;
  }
  std::optional<bool> is_dir(std::string_view key) const {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it == keys_.end() || *it != key) return std::nullopt;
    return dirs_[static_cast<std::size_t>(it - keys_.begin())];
  }
  // The indexed paths strictly below `key`.
  std::vector<std::string> below(const std::string& key) const {
    const std::string prefix = key == "/" ? key : key + "/";
    std::vector<std::string> out;
    for (auto it = std::lower_bound(keys_.begin(), keys_.end(), prefix); it != keys_.end() && it->starts_with(prefix); ++it)
      out.push_back(*it);
    return out;
  }
  std::vector<std::string> folders() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (dirs_[i]) out.push_back(keys_[i]);
    return out;
  }

 private:
  template <typename... F>
  struct Overloaded : F... {
    using F::operator()...;
  };

  std::vector<std::string> keys_;  // sorted, each once
  std::vector<bool> dirs_;         // whether keys_[i] is a folder
  std::vector<std::uint32_t> by_folder_;  // positions in keys_, by (folder, key)
};

class Pass {
 public:
  Pass(CrawlIndex& index, const Scope& scope, Clock::time_point since)
      : index_(index), scope_(scope), since_(since), tree_(index.indexed_entries_below(scope.root())) {}

  const IndexedTree& tree() const { return tree_; }

  void folder(const std::string& folder) {
    const std::string key = index_key(folder);
    if (below_gone(key)) return;
    const bool root = scope_.is_drive_root(folder);
    if (!root && scope_.left_alone(folder)) {
      if (tree_.is_dir(key)) delete_tree(key);
      return;
    }
    auto meta = platform::file_metadata(folder);
    if (!meta || !meta->is_dir) {
      // Gone; a failure other than absence keeps what the index holds.
      if (!meta && meta.error().failure != platform::MetadataFailure::NotFound) return;
      if (!root && tree_.is_dir(key)) delete_tree(key);
      if (meta && !root) re_add(index_, folder, false);  // now a file (or a link)
      return;
    }
    ++counts_.folders;
    if (changed_at(*meta) >= since_) {
      ++counts_.changed;
      list_changed(folder);
    } else {
      for (const std::string_view child : tree_.children(folder))
        if (tree_.is_dir(child) == false && !scope_.left_alone(child) && changed_since(std::string(child), since_)) {
          re_add(index_, std::string(child), false);
          ++counts_.added;
        }
    }
  }

  PassCounts& counts() { return counts_; }

 private:
  void list_changed(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) return;  // unreadable now: what the index holds stays
    const std::vector<std::string_view> indexed = tree_.children(folder);
    std::unordered_set<std::string_view> unseen(indexed.begin(), indexed.end());
    std::vector<fs::directory_entry> entries;
    for (; listing != fs::directory_iterator(); listing.increment(ec)) entries.push_back(*listing);
    if (ec) return;  // a listing cut short says nothing of what is gone
    for (const fs::directory_entry& entry : entries) {
      const std::string path = child_path(folder, entry.path().filename().string());
      if (scope_.left_alone(path)) continue;
      const std::string key = index_key(path);
      unseen.erase(key);
      std::error_code type_ec;
      const bool is_dir = fs::is_directory(entry.symlink_status(type_ec));
      const std::optional<bool> indexed = tree_.is_dir(key);
      if (indexed && *indexed == is_dir) {
        // A folder known already is looked at as an item of the folder list.
        if (!is_dir && changed_since(path, since_)) {
          re_add(index_, path, false);
          ++counts_.added;
        }
        continue;
      }
      if (indexed && *indexed) delete_tree(key);  // a folder replaced by a file
      if (is_dir) {
        // The walk adds the folder itself unless it is indexed (as a file, then).
        if (indexed) {
          re_add(index_, path, true);
          ++counts_.added;
        }
        PassCounts below = reconcile_subtree(index_, scope_, path, since_);
        counts_.added += below.added;
        counts_.deleted += below.deleted;
      } else {
        re_add(index_, path, false);
        ++counts_.added;
      }
    }
    for (const std::string_view key : unseen) {
      if (tree_.is_dir(key) == true) {
        delete_tree(std::string(key));
      } else {
        index_.delete_document_by_path(std::string(key));
        ++counts_.deleted;
      }
    }
  }

  // Deletes `key` and everything indexed below it.
  void delete_tree(const std::string& key) {
    index_.delete_document_by_path(key);
    ++counts_.deleted;
    for (const std::string& path : tree_.below(key)) {
      index_.delete_document_by_path(path);
      ++counts_.deleted;
    }
    gone_.insert(key);
  }

  bool below_gone(const std::string& key) const {
    if (gone_.empty()) return false;
    for (std::size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0; slash = key.rfind('/', slash - 1))
      if (gone_.contains(key.substr(0, slash))) return true;
    return gone_.contains(key);
  }

  CrawlIndex& index_;
  const Scope& scope_;
  Clock::time_point since_;
  IndexedTree tree_;
  std::set<std::string> gone_;
  PassCounts counts_;
};

}  // namespace

Scope::Scope(std::string root, walk_exec::CrawlExclusion exclusion)
    : root_(std::move(root)), exclusion_(std::move(exclusion)) {}

Scope Scope::from_settings(std::string root) { return Scope(std::move(root), walk_exec::CrawlExclusion::from_settings()); }

bool Scope::left_alone(std::string_view path) const {
  return path.find(utils::kCacheDirName) != std::string_view::npos || exclusion_.excluded(path) ||
         walk_exec::has_hidden_component(root_, path);
}

bool Scope::is_drive_root(std::string_view path) const { return trimmed(path) == trimmed(root_); }

namespace {

PassCounts run_pass(Pass& pass, CrawlIndex& index, std::vector<std::string> folders, std::stop_token stop) {
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) {
    if (stop.stop_requested()) {
      pass.counts().stopped = true;
      break;
    }
    pass.folder(folder);
  }
  index.commit_index();
  return pass.counts();
}

}  // namespace

PassCounts reconcile_folders(CrawlIndex& index, const Scope& scope, std::vector<std::string> folders,
                             Clock::time_point since, std::stop_token stop) {
  Pass pass(index, scope, since);
  return run_pass(pass, index, std::move(folders), stop);
}

PassCounts reconcile_drive(CrawlIndex& index, const Scope& scope, Clock::time_point since, std::stop_token stop) {
  PassCounts counts;
  {
    Pass pass(index, scope, since);
    std::vector<std::string> folders = pass.tree().folders();
    folders.push_back(scope.root());
    counts = run_pass(pass, index, std::move(folders), stop);
  }
  // The pass held every path of the drive; when it changed nothing, no busy
  // cycle of the background commit comes before the next idle one to have that
  // memory given back.
  idx_store::request_memory_release();
  LOG_INFO(kLogTarget, "reconcile {}: {} folders, {} changed, {} added, {} deleted{}", scope.root(), counts.folders,
           counts.changed, counts.added, counts.deleted, counts.stopped ? " (stopped)" : "");
  return counts;
}

PassCounts reconcile_subtree(CrawlIndex& index, const Scope& scope, const std::string& folder,
                             Clock::time_point since) {
  PassCounts counts;
  std::vector<std::string> indexed = index.indexed_paths_below(folder);
  std::unordered_set<std::string> unseen(indexed.begin(), indexed.end());
  {
    const walk_exec::CrawlExclusion& exclusion = scope.exclusion();
    platform::ParallelWalk walk(
        folder, platform::WalkOptions{.threads = 0,
                                      .skip_hidden = true,
                                      .process_read_dir = [&exclusion](const platform::WalkEntry& parent,
                                                                       std::vector<platform::WalkItem>& children) {
                                        if (!parent.path.empty()) walk_exec::filter_read_dir(exclusion, children);
                                      }});
    while (auto item = walk.next()) {
      if (!*item) continue;
      const platform::WalkEntry& e = **item;
      // The drive root itself gets no document.
      if (e.depth == 0 && scope.is_drive_root(e.path)) continue;
      if (scope.left_alone(e.path)) continue;
      const bool known = unseen.erase(utils::normalize_drive_path(e.path)) > 0 || unseen.erase(e.path) > 0;
      if (known && (e.is_dir || !changed_since(e.path, since))) continue;
      index.add_document_with_content(e.name, e.path, e.is_dir, std::string(utils::path_extension(e.name)));
      ++counts.added;
    }
  }
  for (const std::string& path : unseen) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec)) && !scope.left_alone(path)) continue;
    index.delete_document_by_path(path);
    ++counts.deleted;
  }
  return counts;
}

std::optional<Clock::time_point> catch_up_since(std::string_view root) {
  if (auto mark = walk_exec::read_sync_mark(root)) return *mark;
  std::optional<std::string> last = walk_exec::state_get("last_index_ts");
  if (!last || last->empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  auto parsed = std::from_chars(last->data(), last->data() + last->size(), seconds);
  if (parsed.ec != std::errc{} || parsed.ptr != last->data() + last->size()) return std::nullopt;
  return Clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace trovia::reconcile
