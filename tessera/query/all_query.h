// AllQuery: every document of every segment, all with the same score (deleted
// ones are removed by the collector or by count).
#pragma once

#include "tessera/query/query.h"

namespace tessera::query {

// Documents 0 to max_doc - 1, each scoring the boost it was built with. Over a
// segment without documents it stands on END_OF_DOCS at once.
class AllScorer final : public Scorer {
 public:
  AllScorer(std::uint32_t max_doc, Score score) : doc_(max_doc == 0 ? END_OF_DOCS : 0), max_doc_(max_doc), score_(score) {}

  DocId advance() override {
    doc_ = doc_ + 1 < max_doc_ ? doc_ + 1 : END_OF_DOCS;
    return doc_;
  }
  DocId doc() const override { return doc_; }
  std::uint32_t size_hint() const override { return max_doc_; }
  // max_doc - doc, without walking.
  std::uint32_t count_all() override;
  Score score() override { return score_; }

 private:
  DocId doc_;
  std::uint32_t max_doc_;
  Score score_;
};

class AllWeight final : public Weight {
 public:
  Result<BoxedScorer> scorer(const reader::SegmentReader& reader, Score boost) const override;
  // Every document scores 1.0: the walk ends as soon as the threshold reaches
  // it, as no later document could be offered (a top-k collector stops after
  // its k first live documents instead of walking the whole segment).
  Result<void> for_each_pruning(Score threshold, const reader::SegmentReader& reader,
                                PruningCallback callback) const override;
  // ("AllQuery", 1.0) for any document below max_doc, deleted or not.
  Result<Explanation> explain(const reader::SegmentReader& reader, DocId doc) const override;
};

class AllQuery final : public Query {
 public:
  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<AllQuery>(); }
  void debug_to(std::string& out) const override { out += "AllQuery"; }
  Result<BoxedWeight> weight(const reader::Searcher& searcher, bool scoring_enabled) const override;
};

}  // namespace tessera::query
