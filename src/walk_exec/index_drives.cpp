#include <sys/stat.h>

#include <chrono>
#include <unordered_set>
#include <utility>

#include "src/platform/index_separators.h"
#include "src/usn_journal/usn_journal.h"
#include "src/utils/paths.h"
#include "src/walk_exec/crawl.h"
#include "src/walk_exec/parallel_adder.h"
#include "src/walk_exec/queue_setup.h"
#include "src/walk_exec/state_marks.h"
#include "src/walk_metrics/walk_metrics.h"
#include "tessera/log/log.h"

namespace trovia::walk_exec {

using content_queue::ContentQueueItem;
using usn_journal::UsnEntry;

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t millis_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The drive root without its trailing separators and then its trailing colons.
std::string drive_letter(std::string_view root) {
  while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.remove_suffix(1);
  while (!root.empty() && root.back() == ':') root.remove_suffix(1);
  return std::string(root);
}

// Which entries of a volume the crawl keeps: not hidden below the root, not
// excluded, and not below an excluded folder (the journal lists everything, so
// the pruning that the walk does at the folder is done here by path).
std::vector<bool> kept_entries(const std::vector<UsnEntry>& entries, std::string_view root_prefix,
                               const CrawlExclusion& exclusion, std::int32_t& excluded) {
  std::vector<bool> keep(entries.size(), true);
  std::unordered_set<std::string_view> pruned;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const UsnEntry& e = entries[i];
    if (has_hidden_component(root_prefix.empty() ? std::string_view("/") : root_prefix, e.full_path) ||
        exclusion.excluded(e.full_path)) {
      keep[i] = false;
      if (e.is_dir) pruned.insert(e.full_path);
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!keep[i]) {
      ++excluded;
      continue;
    }
    if (pruned.empty()) continue;
    std::string_view p = entries[i].full_path;
    for (std::size_t slash = p.rfind('/'); slash != std::string_view::npos && slash > 0; slash = p.rfind('/', slash - 1)) {
      if (pruned.contains(p.substr(0, slash))) {
        keep[i] = false;
        ++excluded;
        break;
      }
    }
  }
  return keep;
}

void add_volume_batch(ParallelAdder& adder, std::vector<idx_store::FileEntry>& batch) {
  const std::size_t n = batch.size();
  adder.add(std::exchange(batch, {}));
  walk_metrics::WALK_METRICS.write()->save_walk_progress(n);
  batch.reserve(kVolumeNameBatch);
}

struct DriveOutcome {
  bool read = false;      // the volume was read (no fallback)
  bool stopped = false;
  std::uint64_t added = 0;
};

// Steps 4 to 15 of a drive: the volume read and its batches.
DriveOutcome crawl_volume(const CrawlContext& context, const std::string& root, const std::string& letter) {
  DriveOutcome outcome;
  LOG_INFO(kLogTarget, "尝试使用 USN Journal 流式索引驱动器 {}", letter);
  const auto start = Clock::now();
  auto reader = usn_journal::open_usn_volume(root);
  if (!reader) {
    LOG_WARN(kLogTarget, "创建 USN Journal 读取器失败: {} (可能需要管理员权限)", reader.error());
    return outcome;
  }
  auto entries = usn_journal::read_usn_journal(*reader);
  if (!entries) {
    LOG_WARN(kLogTarget, "读取 USN Journal 失败: {}", entries.error());
    return outcome;
  }
  outcome.read = true;
  const std::uint64_t read_ms = millis_since(start);
  LOG_INFO(kLogTarget, "USN Journal 读取完成: {} 个文件，耗时 {}ms", entries->size(), read_ms);
  LOG_INFO(kLogTarget, "开始批量索引文件元数据...");
  const auto index_start = Clock::now();
  std::int32_t directories = 0, excluded = 0, content_files = 0;
  const std::vector<bool> keep = kept_entries(*entries, usn_journal::usn_root_prefix(root), context.exclusion, excluded);
  std::vector<idx_store::FileEntry> names;
  std::vector<ContentQueueItem> contents;
  names.reserve(kVolumeNameBatch);
  ParallelAdder adder(context.index, context.replace);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (context.run.cancelled()) {
      LOG_INFO(kLogTarget, "⚠️ USN Journal 索引被停止，已处理 {} 个文件", outcome.added);
      const bool pending = !names.empty();
      if (pending) add_volume_batch(adder, names);
      adder.finish();
      if (pending) context.index.commit_index();
      enqueue_content_files(std::move(contents));
      outcome.stopped = true;
      return outcome;
    }
    if (!keep[i]) continue;
    UsnEntry& e = (*entries)[i];
    // The entry's own path is not read again once the kept ones are known. A
    // backslash is a separator on Windows only: on Linux it is part of a name.
    std::string path = platform::to_slash_separators(std::move(e.full_path));
    if (e.is_dir) {
      ++directories;
    } else if (context.exclusion.queues_content(e.extension, e.name)) {
      ++content_files;
      contents.push_back(ContentQueueItem{path, e.extension, e.name});
      if (contents.size() >= kContentQueueBatch) enqueue_content_files(std::exchange(contents, {}));
    }
    names.push_back(idx_store::FileEntry{std::move(e.name), std::move(path), e.is_dir, std::move(e.extension)});
    if (names.size() >= kVolumeNameBatch) {
      outcome.added += names.size();
      add_volume_batch(adder, names);
      if (outcome.added % kVolumeProgressEvery == 0) LOG_INFO(kLogTarget, "已索引 {} 个文件的元数据", outcome.added);
    }
  }
  if (!names.empty()) {
    outcome.added += names.size();
    add_volume_batch(adder, names);
  }
  adder.finish();
  context.index.commit_index();
  const std::uint64_t index_ms = millis_since(index_start);
  LOG_INFO(kLogTarget, "元数据索引完成: {} 个文件，耗时 {}ms", outcome.added, index_ms);
  LOG_INFO(kLogTarget, "📊 统计信息: 总文件 {}, 目录 {}, 排除 {}, 需要内容索引 {}", outcome.added, directories, excluded,
           content_files);
  LOG_INFO(kLogTarget, "驱动器 {} USN Journal 索引总耗时: {}ms (读取: {}ms + 索引: {}ms)", letter, millis_since(start),
           read_ms, index_ms);
  if (!contents.empty()) {
    LOG_INFO(kLogTarget, "📝 将剩余 {} 个文件加入内容索引队列", contents.size());
    enqueue_content_files(std::move(contents));
  } else {
    LOG_INFO(kLogTarget, "⚠️ 没有文件需要加入内容索引队列（可能全部被排除或都是目录）");
  }
  return outcome;
}

// The directory walk of a drive whose volume cannot be read: one travel per
// child of the root (the root itself gets no document).
DriveOutcome walk_drive(const CrawlContext& context, const std::string& root) {
  DriveOutcome outcome;
  LOG_INFO(kLogTarget, "USN Journal 索引失败，回退到传统文件系统遍历");
  for (const std::string& child : utils::list_dir_paths(root)) {
    if (context.run.cancelled()) {
      outcome.stopped = true;
      break;
    }
    // Hidden entries stay out here as they do below the root.
    if (utils::path_file_name(child).starts_with('.')) continue;
    TravelCounts counts = travel(context, child);
    outcome.added += counts.added;
    if (counts.stopped) {
      outcome.stopped = true;
      break;
    }
  }
  return outcome;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Deletes the documents below `root` whose files are gone or are now left out.
void sweep_drive(const CrawlContext& context, const std::string& root) {
  std::string prefix = usn_journal::usn_root_prefix(root);
  std::string_view hidden_root = prefix.empty() ? std::string_view("/") : std::string_view(prefix);
  std::vector<std::string> stale = context.index.indexed_paths_below(root);
  std::erase_if(stale, [&](const std::string& p) {
    return path_exists(p) && !context.exclusion.excluded(p) && !has_hidden_component(hidden_root, p);
  });
  for (const std::string& p : stale) context.index.delete_document_by_path(p);
  if (!stale.empty()) {
    context.index.commit_index();
    LOG_INFO(kLogTarget, "{} 已删除 {} 个不再存在的文件", root, stale.size());
  }
}

}  // namespace

void index_drives(const CrawlContext& context, const CrawlOptions& options) {
  std::vector<std::string> roots = options.drives ? *options.drives : utils::list_drives();
  {
    std::string listed = "[";
    for (std::size_t i = 0; i < roots.size(); ++i) listed += (i ? ", \"" : "\"") + roots[i] + "\"";
    LOG_INFO(kLogTarget, "Windows驱动器索引顺序: {}]", listed);
  }
  for (const std::string& listed_root : roots) {
    // The token is looked at between drives as well as inside each.
    if (context.run.cancelled()) {
      LOG_INFO(kLogTarget, "索引任务已被停止请求取消");
      return;
    }
    const std::string root = forward_slashes(listed_root);
    const std::string letter = drive_letter(root);
    LOG_INFO(kLogTarget, "开始索引驱动器: {} (尝试 USN Journal 快速模式)", root);
    const std::string done_key = std::string(kDoneMarkPrefix) + root;
    const std::string start_key = std::string(kStartMarkPrefix) + root;
    if (!options.full && state_get(done_key)) {
      LOG_INFO(kLogTarget, "{} walked", root);
      continue;
    }
    // A drive begun before and never finished may hold documents already.
    CrawlContext drive = context;
    drive.replace = context.replace || options.full || state_get(start_key).has_value();
    state_set(start_key, "1");
    // Changes made after this moment may have been missed by the crawl.
    const auto began = std::chrono::system_clock::now();
    const std::uint64_t before = context.index.index_document_count();
    DriveOutcome outcome;
    // A failed commit rolls back whatever was queued since the last good one,
    // batches of this drive included: the drive is then read again, replacing.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::uint64_t generation = context.index.rollback_generation();
      outcome = crawl_volume(drive, root, letter);
      if (!outcome.read) outcome = walk_drive(drive, root);
      if (outcome.stopped || context.index.rollback_generation() == generation) break;
      LOG_WARN(kLogTarget, "{} 的部分批次因提交失败被回滚，重新索引", root);
      drive.replace = true;
      if (attempt == 1) outcome.stopped = true;  // left unmarked for the next crawl
    }
    if (!outcome.stopped && options.full) sweep_drive(drive, root);
    const std::uint64_t after = context.index.index_document_count();
    if (!outcome.stopped && (after > before || (drive.replace && outcome.added > 0))) {
      state_set(done_key, "1");
      write_sync_mark(root, began);
      LOG_INFO(kLogTarget, "{} 快速索引完成，新增 {} 个文件（内容将在后台索引）", root, after > before ? after - before : 0);
    } else {
      LOG_INFO(kLogTarget, "{} 未索引到新文件，将在下次重试", root);
    }
  }
}

}  // namespace trovia::walk_exec
