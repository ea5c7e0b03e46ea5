#include "tessera/scoring/bm25.h"

#include <cmath>

#include "tessera/core/check.h"
#include "tessera/fieldnorm/code.h"

namespace tessera::scoring {

Score idf(std::uint64_t doc_freq, std::uint64_t num_docs) {
  if (doc_freq > num_docs) core::abort_with("Bm25 idf: a term in more documents than the index holds");
  const Score numerator = static_cast<Score>(num_docs - doc_freq) + 0.5f;
  const Score denominator = static_cast<Score>(doc_freq) + 0.5f;
  const Score x = numerator / denominator;
  return std::log(x + 1.0f);
}

Bm25Cache compute_tf_cache(Score average_fieldnorm) {
  Bm25Cache cache{};
  for (std::size_t id = 0; id < cache.size(); ++id) {
    const Score length = static_cast<Score>(fieldnorm::id_to_fieldnorm(static_cast<std::uint8_t>(id)));
    const Score scaled = length * BM25_B;
    const Score relative = scaled / average_fieldnorm;
    const Score normalised = relative + 0.25f;
    cache[id] = normalised * BM25_K1;
  }
  return cache;
}

Bm25Weight Bm25Weight::for_one_term(std::uint64_t doc_freq, std::uint64_t num_docs, Score average_fieldnorm) {
  return from_idf(idf(doc_freq, num_docs), average_fieldnorm);
}

Bm25Weight Bm25Weight::from_idf(Score idf_value, Score average_fieldnorm) {
  const Score weight = idf_value * BM25_K1_PLUS_1;
  return Bm25Weight(idf_value, weight, average_fieldnorm, compute_tf_cache(average_fieldnorm));
}

Bm25Weight Bm25Weight::boost_by(Score boost) const {
  return Bm25Weight(idf_, boost * weight_, average_fieldnorm_, cache_);
}

}  // namespace tessera::scoring
