// EmptyQuery: matches nothing. Its scorer also serves the weights of other
// kinds wherever a segment has nothing to offer.
#pragma once

#include "tessera/query/query.h"

namespace tessera::query {

// Holds no state and stands on END_OF_DOCS from construction on, so a loop that reads doc() before
// its first move ends at once, and further moves change nothing.
class EmptyScorer final : public Scorer {
 public:
  DocId advance() override { return END_OF_DOCS; }
  // Since no real document comes back, a test such as `seek(doc) != doc` in BooleanWeight::explain
  // reports a mismatch.
  DocId seek(DocId /*target*/) override { return END_OF_DOCS; }
  // The buffer is left unwritten; the returned 0 tells the caller that none of it is valid.
  std::size_t fill_buffer(std::span<DocId> /*buffer*/) override { return 0; }
  DocId doc() const override { return END_OF_DOCS; }
  std::uint32_t size_hint() const override { return 0; }
  std::uint32_t count_alive(const common::AliveBitSet& /*alive_bitset*/) override { return 0; }
  std::uint32_t count_all() override { return 0; }
  // There is no document to score here; 0 adds nothing to a sum.
  Score score() override { return 0.0f; }
};

// Overrides counting and both walks as well as scorer(), so those calls do not even create an
// EmptyScorer.
class EmptyWeight final : public Weight {
 public:
  Result<BoxedScorer> scorer(const reader::SegmentReader& reader, Score boost) const override;
  Result<Explanation> explain(const reader::SegmentReader& reader, DocId doc) const override;
  Result<std::uint32_t> count(const reader::SegmentReader& reader) const override;
  Result<void> for_each(const reader::SegmentReader& reader, ScoredDocCallback callback) const override;
  Result<void> for_each_pruning(Score threshold, const reader::SegmentReader& reader,
                                PruningCallback callback) const override;
};

class EmptyQuery final : public Query {
 public:
  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<EmptyQuery>(); }
  void debug_to(std::string& out) const override { out += "EmptyQuery"; }
  Result<BoxedWeight> weight(const reader::Searcher& searcher, bool scoring_enabled) const override;
  // 0 without looking at any segment.
  Result<std::uint64_t> count(const reader::Searcher& searcher) const override;
};

}  // namespace tessera::query
