/*
 * Walks one root and feeds two consumers: every readable entry becomes a name in the index, and
 * files whose content is wanted also go to the content queue. Both are collected in batches; the
 * index is committed at intervals during the walk and once at its end. Excluded children are
 * struck from a folder's listing before the walk hands them out. A cancelled run hands over what
 * it has collected and returns early with `stopped` set.
 */
#include <chrono>
#include <utility>

#include "src/utils/paths.h"
#include "src/walk_exec/crawl.h"
#include "src/walk_exec/queue_setup.h"
#include "src/walk_metrics/walk_metrics.h"
#include "tessera/log/log.h"

namespace trovia::walk_exec {

using content_queue::ContentQueueItem;

void filter_read_dir(const CrawlExclusion& exclusion, std::vector<platform::WalkItem>& children) {
  // Items that hold no entry are kept, so travel() still counts them. The test also guards the
  // dereference after it.
  std::erase_if(children, [&](const platform::WalkItem& child) { return child && exclusion.excluded(child->path); });
}

namespace {

void add_walk_batch(const CrawlContext& context, std::vector<idx_store::FileEntry>& batch, bool save_progress) {
  context.index.quick_add_document(batch, context.replace);
  // Saved after the add, so the progress never counts names not yet handed to the index, and
  // before clear(), which would make the size 0.
  if (save_progress) walk_metrics::WALK_METRICS.write()->save_walk_progress(batch.size());
  batch.clear();
}

}  // namespace

TravelCounts travel(const CrawlContext& context, const std::string& root) {
  const auto start = std::chrono::steady_clock::now();
  LOG_INFO(kLogTarget, "start travel {} ({})", root, kWalkMode);
  TravelCounts counts;
  // The root is tested like any child; an excluded root yields nothing.
  if (context.exclusion.excluded(root)) {
    LOG_INFO(kLogTarget, "travel {} ({}) spent {}ms, cnt {}", root, kWalkMode, 0, 0);
    return counts;
  }
  std::vector<idx_store::FileEntry> names;
  std::vector<ContentQueueItem> contents;
  // Names added since the last commit made inside the loop.
  std::uint64_t uncommitted = 0;
  {
    platform::ParallelWalk walk(
        root, platform::WalkOptions{.threads = 0,
                                    .skip_hidden = true,
                                    .process_read_dir = [&exclusion = context.exclusion](
                                                            const platform::WalkEntry& folder,
                                                            std::vector<platform::WalkItem>& children) {
                                      // The root's own call: already tested above.
                                      if (folder.path.empty()) return;
                                      filter_read_dir(exclusion, children);
                                    }});
    while (auto item = walk.next()) {
      // Checked before counting, so the item just fetched is neither counted nor indexed.
      if (context.run.cancelled()) {
        LOG_INFO(kLogTarget, "⚠️ 文件遍历被停止，已处理 {} 个条目", counts.count);
        if (!names.empty()) {
          counts.added += names.size();
          // Passes false, so the saved progress does not advance for this last batch.
          add_walk_batch(context, names, false);
          context.index.commit_index();
        }
        // May be empty here, in which case enqueue() returns at once.
        enqueue_content_files(std::move(contents));
        counts.stopped = true;
        return counts;
      }
      ++counts.count;
      // Counted above even though it yields no entry, so `count` can be larger than `added`.
      if (!*item) continue;
      platform::WalkEntry& e = **item;
      std::string ext(utils::path_extension(e.name));
      if (!e.is_dir && context.exclusion.queues_content(ext, e.name)) {
        // Copies the strings, because the index entry below moves the originals away.
        contents.push_back(ContentQueueItem{e.path, ext, e.name});
        // The exchange leaves `contents` as a fresh empty vector, ready for the next batch.
        if (contents.size() >= kContentQueueBatch) enqueue_content_files(std::exchange(contents, {}));
      }
      names.push_back(idx_store::FileEntry{std::move(e.name), std::move(e.path), e.is_dir, std::move(ext)});
      if (names.size() >= kWalkNameBatch) {
        uncommitted += names.size();
        counts.added += names.size();
        add_walk_batch(context, names, true);
        // Tested only after a full batch, so commits fall on batch boundaries: with a batch of 1
        // 000 and a threshold of 2 500, say, the commit would come at 3 000.
        if (uncommitted >= kWalkCommitEvery) {
          context.index.commit_index();
          LOG_INFO(kLogTarget, "中间提交 ({}): 已索引 {} 个文件", kWalkMode, counts.count);
          uncommitted = 0;
        }
      }
    }
  }
  if (!names.empty()) {
    counts.added += names.size();
    add_walk_batch(context, names, true);
  }
  // Taken before the final commit, so the logged time covers the commits made during the walk but
  // not this one.
  const auto end = std::chrono::steady_clock::now();
  context.index.commit_index();
  LOG_INFO(kLogTarget, "travel {} ({}) spent {}ms, cnt {}", root, kWalkMode,
           std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count(), counts.count);
  // Fewer than kContentQueueBatch items are left, as the loop hands over each full batch.
  if (!contents.empty()) {
    LOG_INFO(kLogTarget, "将剩余 {} 个文件加入内容索引队列", contents.size());
    enqueue_content_files(std::move(contents));
  }
  return counts;
}

}  // namespace trovia::walk_exec
