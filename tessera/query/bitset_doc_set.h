// BitSetDocSet: the documents of a bit set, visited word by word (the lowest
// set bit of a word in one step, empty words skipped by the set's own search).
// ConstScorer gives each of them one fixed score. Range and fuzzy weights build
// them.
#pragma once

#include <cstdint>

#include "tessera/common/bitset.h"
#include "tessera/query/scorer.h"

namespace tessera::query {

class BitSetDocSet final : public DocSet {
 public:
  // Stands on the set's first document, or on END_OF_DOCS when it has none.
  explicit BitSetDocSet(common::BitSet docs);

  DocId advance() override;
  // A target at or past the set's max value gives END_OF_DOCS.
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  // Every document of the set, not only those still ahead.
  std::uint32_t size_hint() const override { return static_cast<std::uint32_t>(docs_.len()); }

 private:
  common::BitSet docs_;
  std::uint32_t bucket_ = 0;   // the word holding the current document
  std::uint64_t unvisited_ = 0;  // that word's bits above the current document
  DocId doc_ = 0;
};

class ConstScorer final : public Scorer {
 public:
  ConstScorer(BitSetDocSet docs, Score score) : docs_(std::move(docs)), score_(score) {}

  DocId advance() override { return docs_.advance(); }
  DocId seek(DocId target) override { return docs_.seek(target); }
  DocId doc() const override { return docs_.doc(); }
  std::uint32_t size_hint() const override { return docs_.size_hint(); }
  Score score() override { return score_; }

 private:
  BitSetDocSet docs_;
  Score score_;
};

}  // namespace tessera::query
