// Merge policies: which segments of one register (committed or uncommitted) to
// merge together. The segment updater asks its policy each time it considers
// merges, leaving out segments already being merged.
//
// LogMergePolicy sorts segments into levels of similar size on a log2 scale of
// their live documents and proposes each level that holds enough segments:
//
//   1. keep segments with at most max_docs_before_merge live documents;
//   2. sort them by max_doc, largest first (stable);
//   3. one pass: size = log2(max(live docs, min_layer_size)); a segment whose
//      size is below the current level's key − level_log_size opens a new
//      level keyed by its size, otherwise it joins the current level;
//   4. a level is proposed when it has at least min_num_segments segments, or
//      when one of its segments has a deleted fraction (deleted / max_doc in
//      single precision, 0 for an empty segment) above
//      del_docs_ratio_before_merge.
//
// With the defaults, a segment stays in a level while its live documents are at
// least 2^−0.75 ≈ 0.5946 of the level's first segment, and every segment of at
// most 10 000 live documents falls into one bottom level.
//
// A policy holds no mutable state: it is shared between threads read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tessera/index/segment_id.h"
#include "tessera/index/segment_meta.h"

namespace tessera::indexer {

// Segments to merge together, in the order the policy lists them.
struct MergeCandidate {
  std::vector<index::SegmentId> segment_ids;
  friend bool operator==(const MergeCandidate&, const MergeCandidate&) = default;
};

class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  virtual void debug_to(std::string& out) const = 0;
  // The groups to merge among `segments` (all of one register); empty when
  // there is nothing to merge.
  virtual std::vector<MergeCandidate> compute_merge_candidates(std::span<const index::SegmentMeta> segments) const = 0;
};

class LogMergePolicy final : public MergePolicy {
 public:
  std::size_t min_num_segments = 8;
  std::size_t max_docs_before_merge = 10'000'000;
  std::uint32_t min_layer_size = 10'000;
  double level_log_size = 0.75;
  float del_docs_ratio_before_merge = 1.0f;

  // LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000,
  // min_layer_size: 10000, level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }
  void debug_to(std::string& out) const override;
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const index::SegmentMeta> segments) const override;
};

}  // namespace tessera::indexer
