/*
 * Walks a bit set through one cached word: advance() takes that word's lowest bit and clears it,
 * while seek() masks or steps the same word, so `bucket_`, `unvisited_` and `doc_` must move
 * together.
 */
#include "tessera/query/bitset_doc_set.h"

#include <bit>

namespace tessera::query {

BitSetDocSet::BitSetDocSet(common::BitSet docs) : docs_(std::move(docs)) {
  if (docs_.num_words() > 0) unvisited_ = docs_.word(0);
  advance();
}

DocId BitSetDocSet::advance() {
  if (unvisited_ == 0) {
    const auto next = docs_.first_non_empty_word(bucket_ + 1);
    if (!next) {
      doc_ = END_OF_DOCS;
      return doc_;
    }
    bucket_ = *next;
    unvisited_ = docs_.word(bucket_);
  }
  const auto bit = static_cast<std::uint32_t>(std::countr_zero(unvisited_));
  unvisited_ &= unvisited_ - 1;
  // Bit 5 of word 2 is document 2 * 64 + 5 = 133.
  doc_ = bucket_ * 64 + bit;
  return doc_;
}

DocId BitSetDocSet::seek(DocId target) {
  if (target >= docs_.max_value()) {
    doc_ = END_OF_DOCS;
    unvisited_ = 0;
    bucket_ = docs_.num_words();
    return doc_;
  }
  if (doc_ >= target) return doc_;
  const std::uint32_t target_bucket = target / 64;
  if (target_bucket > bucket_) {
    bucket_ = target_bucket;
    // Seeking 130 from word 0 loads word 2 and clears its bits 0 and 1, so advance() cannot return
    // 128 or 129.
    unvisited_ = docs_.word(bucket_) & (~std::uint64_t{0} << (target % 64));
    return advance();
  }
  while (doc_ < target) advance();
  return doc_;
}

}  // namespace tessera::query
