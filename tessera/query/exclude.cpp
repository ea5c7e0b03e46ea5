/*
 * Pairs a driving scorer with a second one that is consulted only as needed, either to drop
 * documents or to add to a score. The driving side moves first, and the second then seeks forward
 * to catch up.
 */
#include "tessera/query/exclude.h"

namespace tessera::query {

Exclude::Exclude(BoxedScorer underlying, BoxedScorer excluded)
    : underlying_(std::move(underlying)), excluded_(std::move(excluded)) {
  skip_excluded(underlying_->doc());
}

bool Exclude::is_excluded(DocId doc) {
  // The doc() test guards the seek: with the excluded set on 9 and doc 5, seeking would ask it to
  // go back.
  return excluded_->doc() <= doc && excluded_->seek(doc) == doc;
}

DocId Exclude::skip_excluded(DocId doc) {
  while (doc != END_OF_DOCS && is_excluded(doc)) doc = underlying_->advance();
  return doc;
}

DocId Exclude::advance() { return skip_excluded(underlying_->advance()); }

DocId Exclude::seek(DocId target) { return skip_excluded(underlying_->seek(target)); }

DocId RequiredOptionalScorer::seek(DocId target) {
  DocId d = required_->doc();
  // Returning before the reset keeps the cached score, which still belongs to this document.
  if (d >= target) return d;
  cached_score_.reset();
  while (d < target) d = required_->advance();
  return d;
}

Score RequiredOptionalScorer::score() {
  if (cached_score_) return *cached_score_;
  const DocId d = required_->doc();
  Score s = 0.0f + required_->score();
  if (optional_->doc() <= d && optional_->seek(d) == d) s = s + optional_->score();
  cached_score_ = s;
  return s;
}

}  // namespace tessera::query
