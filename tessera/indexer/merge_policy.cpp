/*
 * Groups the segments of one register into levels of similar live size and proposes whole levels
 * for merging. The segments pass through a filter, a sort, one levelling pass and a final test per
 * level. The steps in between work on pointers into the caller's span, and only copied segment ids
 * leave in the result.
 */
#include "tessera/indexer/merge_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tessera/core/debug_fmt.h"

namespace tessera::indexer {

namespace {

// The shortest text that reads back as the same number, with ".0" on whole numbers.
template <typename F>
std::string float_text(F value) {
  // 1.0f formats as "1" and becomes "1.0", while 0.75 and exponent forms stay as they are.
  std::string text = fmt::format("{}", value);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

float deleted_fraction(const index::SegmentMeta& meta) {
  if (meta.max_doc() == 0) return 0.0f;
  return static_cast<float>(meta.num_deleted_docs()) / static_cast<float>(meta.max_doc());
}

}  // namespace

void LogMergePolicy::debug_to(std::string& out) const {
  const std::string level = float_text(level_log_size);
  const std::string ratio = float_text(del_docs_ratio_before_merge);
  core::debug_struct(out, "LogMergePolicy")
      .field("min_num_segments", min_num_segments)
      .field("max_docs_before_merge", max_docs_before_merge)
      .field("min_layer_size", min_layer_size)
      .field("level_log_size", core::Raw{level})
      .field("del_docs_ratio_before_merge", core::Raw{ratio})
      .finish();
}

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(std::span<const index::SegmentMeta> segments) const {
  std::vector<const index::SegmentMeta*> sorted;
  for (const auto& meta : segments) {
    if (meta.num_docs() <= max_docs_before_merge) sorted.push_back(&meta);
  }
  if (sorted.empty()) return {};
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const index::SegmentMeta* a, const index::SegmentMeta* b) { return a->max_doc() > b->max_doc(); });

  std::vector<std::vector<const index::SegmentMeta*>> levels;
  double current = std::numeric_limits<double>::max();
  for (const index::SegmentMeta* meta : sorted) {
    const double size = std::log2(static_cast<double>(std::max(meta->num_docs(), min_layer_size)));
    // The key stays that of the level's first segment, so sizes cannot drift down step by step.
    // With 100000, 70000 and 50000 live documents the sizes are about 16.61, 16.10 and 15.61; the
    // limit is 15.86, so the second joins and the third opens a new level.
    if (levels.empty() || size < current - level_log_size) {
      current = size;
      levels.emplace_back();
    }
    levels.back().push_back(meta);
  }

  std::vector<MergeCandidate> candidates;
  for (const auto& level : levels) {
    const bool has_many_deletes = std::any_of(level.begin(), level.end(), [&](const index::SegmentMeta* m) {
      return deleted_fraction(*m) > del_docs_ratio_before_merge;
    });
    // Heavy deletes override the count, so even a lone segment can be proposed.
    if (level.size() < min_num_segments && !has_many_deletes) continue;
    MergeCandidate candidate;
    for (const index::SegmentMeta* meta : level) candidate.segment_ids.push_back(meta->id());
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace tessera::indexer
