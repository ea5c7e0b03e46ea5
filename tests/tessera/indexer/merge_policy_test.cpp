/*
 * Checks which groups of segments the log merge policy proposes, working from segment metas alone,
 * so no index is opened and no document written. Each case fills a Segments with live and deleted
 * counts, keeps the ids it gets back, and compares them with the result of candidates().
 * Comparison is exact: the order of the levels and the order of the ids within a level both count.
 */
#include "tessera/indexer/merge_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tessera/core/debug_fmt.h"

namespace tessera::indexer {
namespace {

// Segment metas with given (live docs, deleted docs); ids numbered from 1.
class Segments {
 public:
  // The meta takes the total count, live plus deleted: add(4, 6) makes a segment of 10 documents
  // with 6 deleted. Without deletions it carries no delete meta at all.
  index::SegmentId add(std::uint32_t live, std::uint32_t deleted = 0) {
    index::SegmentId::Bytes bytes{};
    bytes[15] = static_cast<std::uint8_t>(++count_);
    bytes[14] = static_cast<std::uint8_t>(count_ >> 8);
    const auto id = index::SegmentId::from_random_bytes(bytes);
    std::optional<index::DeleteMeta> deletes;
    if (deleted > 0) deletes = index::DeleteMeta{deleted, 1};
    metas_.push_back(inventory_.track(index::InnerSegmentMeta::make(id, live + deleted, deletes, false)));
    return id;
  }
  std::vector<index::SegmentId> add_many(int n, std::uint32_t live) {
    std::vector<index::SegmentId> ids;
    for (int i = 0; i < n; ++i) ids.push_back(add(live));
    return ids;
  }
  const std::vector<index::SegmentMeta>& metas() const { return metas_; }

 private:
  // Declared before metas_, so it is destroyed after the metas it tracks.
  index::SegmentMetaInventory inventory_;
  std::vector<index::SegmentMeta> metas_;
  int count_ = 0;
};

std::vector<MergeCandidate> candidates(const Segments& segments, const LogMergePolicy& policy = {}) {
  return policy.compute_merge_candidates(segments.metas());
}

TEST(LogMergePolicy, LevelsOfEnoughSegmentsAreProposed) {
  {
    Segments s;
    const auto ids = s.add_many(8, 1'000);
    EXPECT_EQ(candidates(s), (std::vector<MergeCandidate>{{ids}}));
  }
  {
    Segments s;
    s.add_many(7, 1'000);
    EXPECT_TRUE(candidates(s).empty());
  }
  {
    // Given small first: the larger level still comes first.
    Segments s;
    const auto small = s.add_many(8, 1'000);
    const auto large = s.add_many(8, 100'000);
    EXPECT_EQ(candidates(s), (std::vector<MergeCandidate>{{large}, {small}}));
  }
  {
    Segments s;
    // One document above the default limit of 10000000, so this segment joins no candidate.
    s.add(10'000'001);
    const auto small = s.add_many(8, 10);
    EXPECT_EQ(candidates(s), (std::vector<MergeCandidate>{{small}}));
  }
  EXPECT_TRUE(candidates(Segments()).empty());
}

// A level starts at its largest segment and reaches down 0.75 in log2. From 100000 that is 100000
// / 2^0.75, about 59460, so 60000 belongs to the level and 59000 does not.
TEST(LogMergePolicy, ALevelSpansThreeQuartersOfALog2Step) {
  LogMergePolicy two;
  two.min_num_segments = 2;
  {
    Segments s;
    const auto a = s.add(100'000);
    const auto b = s.add(60'000);  // log2 ratio 0.737
    EXPECT_EQ(candidates(s, two), (std::vector<MergeCandidate>{{{a, b}}}));
  }
  {
    Segments s;
    s.add(100'000);
    s.add(59'000);  // 0.761
    EXPECT_TRUE(candidates(s, two).empty());
  }
  {
    // Empty and small segments all count as min_layer_size.
    Segments s;
    const auto a = s.add(0);
    const auto b = s.add(9'000);
    // Both sizes are raised to 10000 for the level, yet the segment of 9000 is listed before the
    // empty one.
    EXPECT_EQ(candidates(s, two), (std::vector<MergeCandidate>{{{b, a}}}));
  }
}

// Two segments are far below the default minimum of 8, so only the deleted share, 0.6 against a
// ratio of 0.5, can get this level proposed.
TEST(LogMergePolicy, ADeletedFractionAboveTheRatioProposesTheLevel) {
  LogMergePolicy policy;
  policy.del_docs_ratio_before_merge = 0.5f;
  Segments s;
  const auto a = s.add(4, 6);  // 6 of 10 deleted
  const auto b = s.add(10);
  EXPECT_EQ(candidates(s, policy), (std::vector<MergeCandidate>{{{a, b}}}));
  // With the default ratio of 1.0 no fraction is above it.
  EXPECT_TRUE(candidates(s).empty());
}

// These defaults are what the cases above rely on when they pass no policy.
TEST(LogMergePolicy, DebugFormListsTheSettings) {
  EXPECT_EQ(core::to_debug_string(LogMergePolicy()),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, min_layer_size: 10000, "
            "level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }");
}

}  // namespace
}  // namespace tessera::indexer
