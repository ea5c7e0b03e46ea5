// Exclude: the documents of a scorer that an excluded doc set does not hold.
// The excluded set moves only forward, and only when the underlying scorer
// reaches or passes its document.
#pragma once

#include <optional>

#include "tessera/query/scorer.h"

namespace tessera::query {

class Exclude final : public Scorer {
 public:
  // Stands on the first underlying document that is not excluded.
  Exclude(BoxedScorer underlying, BoxedScorer excluded);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return underlying_->doc(); }
  // The underlying scorer's: exclusion does not lower it.
  std::uint32_t size_hint() const override { return underlying_->size_hint(); }
  Score score() override { return underlying_->score(); }

 private:
  bool is_excluded(DocId doc);
  // From the underlying scorer's current document, the first one kept.
  DocId skip_excluded(DocId doc);

  BoxedScorer underlying_;
  BoxedScorer excluded_;
};

// The documents of a required scorer; where an optional scorer also holds the
// document, its score is added. The optional scorer moves only when a score is
// asked for, and only forward; the score is kept until the scorer moves.
class RequiredOptionalScorer final : public Scorer {
 public:
  RequiredOptionalScorer(BoxedScorer required, BoxedScorer optional)
      : required_(std::move(required)), optional_(std::move(optional)) {}

  DocId advance() override {
    cached_score_.reset();
    return required_->advance();
  }
  // Steps the required scorer forward one document at a time.
  DocId seek(DocId target) override;
  DocId doc() const override { return required_->doc(); }
  std::uint32_t size_hint() const override { return required_->size_hint(); }
  Score score() override;

 private:
  BoxedScorer required_;
  BoxedScorer optional_;
  std::optional<Score> cached_score_;
};

}  // namespace tessera::query
