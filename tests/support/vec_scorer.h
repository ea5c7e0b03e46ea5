// A scorer over a fixed list of (document, score) pairs, for the tests of the
// cursor defaults, the combinators and the collectors. It overrides only what
// a scorer must have, so the interface's defaults are what the tests see.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tessera/query/scorer.h"

namespace tessera::testing {

class VecScorer final : public query::Scorer {
 public:
  // Documents ascending; every score 1.0 unless given.
  explicit VecScorer(std::vector<query::DocId> docs, std::vector<query::Score> scores = {})
      : docs_(std::move(docs)), scores_(std::move(scores)) {
    if (scores_.empty()) scores_.assign(docs_.size(), 1.0f);
  }

  query::DocId advance() override {
    if (i_ < docs_.size()) ++i_;
    ++advances_;
    return doc();
  }
  query::DocId doc() const override { return i_ < docs_.size() ? docs_[i_] : query::END_OF_DOCS; }
  std::uint32_t size_hint() const override { return static_cast<std::uint32_t>(docs_.size()); }
  query::Score score() override { return scores_[i_]; }

  // How many times advance was called (also through the default seek).
  std::size_t advances() const { return advances_; }

 private:
  std::vector<query::DocId> docs_;
  std::vector<query::Score> scores_;
  std::size_t i_ = 0;
  std::size_t advances_ = 0;
};

}  // namespace tessera::testing
