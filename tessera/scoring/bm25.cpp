/*
 * Turns collection statistics into a BM25 weight, then bounds and explains the scores it gives.
 * for_terms() reads and checks the counts, from_idf() makes the scalar and the length table, and
 * boost_by() and with_average_fieldnorm() derive new weights that share the idf explanation. The
 * table holds all that depends on field length, so scoring a document needs one lookup, a sum, a
 * division and a product. explain() and the bounds rely on the same arithmetic as score(), so a
 * change to one must be made in all.
 */
#include "tessera/scoring/bm25.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tessera/core/check.h"
#include "tessera/fieldnorm/code.h"

namespace tessera::scoring {

Score idf(std::uint64_t doc_freq, std::uint64_t num_docs) {
  // The unsigned subtraction below would wrap round if doc_freq were the larger.
  if (doc_freq > num_docs) core::abort_with("Bm25 idf: a term in more documents than the index holds");
  const Score numerator = static_cast<Score>(num_docs - doc_freq) + 0.5f;
  // Adding 0.5 keeps the divisor above zero even when no document has the term. For 1 document of
  // 3, 2.5 / 1.5 is about 1.667 and ln(2.667) about 0.98.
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
    // 0.25 is 1 - b and must change with BM25_B. A field of exactly average length gives 0.75 +
    // 0.25 = 1, so its entry is k1, 1.2.
    const Score normalised = relative + 0.25f;
    cache[id] = normalised * BM25_K1;
  }
  return cache;
}

Result<Bm25Weight> Bm25Weight::for_terms(const Bm25Statistics& statistics, std::span<const schema::Term> terms) {
  TESSERA_CHECK(!terms.empty(), "Bm25 requires at least one term");
  const schema::Field field = terms.front().field();
  for (const schema::Term& term : terms) TESSERA_CHECK(term.field() == field, "All terms must belong to the same field.");

  const std::uint64_t total_num_docs = TESSERA_TRY(statistics.total_num_docs());
  const std::uint64_t total_num_tokens = TESSERA_TRY(statistics.total_num_tokens(field));
  const Score average_fieldnorm = static_cast<Score>(total_num_tokens) / static_cast<Score>(total_num_docs);

  // Document frequencies come from the term infos of the segment files: a
  // damaged file may claim more documents than the segments hold, which the
  // idf formula cannot take.
  const auto checked_doc_freq = [&](const schema::Term& term) -> Result<std::uint64_t> {
    const std::uint64_t doc_freq = TESSERA_TRY(statistics.doc_freq(term));
    // Caught before idf() is called, which would stop the program on the same condition instead of
    // returning an error.
    if (doc_freq > total_num_docs) {
      return std::unexpected(TesseraError::data_corruption(fmt::format(
          "A term is in {} documents but the segments hold {}", doc_freq, total_num_docs)));
    }
    return doc_freq;
  };
  if (terms.size() == 1) {
    const std::uint64_t doc_freq = TESSERA_TRY(checked_doc_freq(terms.front()));
    return for_one_term(doc_freq, total_num_docs, average_fieldnorm);
  }
  // Float addition depends on order, so reordering the terms can change the last bits of the
  // weight.
  Score idf_sum = 0.0f;
  for (const schema::Term& term : terms) {
    const std::uint64_t doc_freq = TESSERA_TRY(checked_doc_freq(term));
    idf_sum = idf_sum + idf(doc_freq, total_num_docs);
  }
  return from_idf(Explanation("idf", idf_sum), average_fieldnorm);
}

Bm25Weight Bm25Weight::for_one_term(std::uint64_t doc_freq, std::uint64_t num_docs, Score average_fieldnorm) {
  Explanation idf_explanation("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", idf(doc_freq, num_docs));
  idf_explanation.add_const("n, number of docs containing this term", static_cast<Score>(doc_freq));
  idf_explanation.add_const("N, total number of docs", static_cast<Score>(num_docs));
  return from_idf(std::move(idf_explanation), average_fieldnorm);
}

Bm25Weight Bm25Weight::from_idf(Explanation idf_explanation, Score average_fieldnorm) {
  const Score weight = idf_explanation.value() * BM25_K1_PLUS_1;
  return Bm25Weight(std::make_shared<const Explanation>(std::move(idf_explanation)), weight, average_fieldnorm,
                    compute_tf_cache(average_fieldnorm));
}

// Boosts compound: 2 and then 3 multiply the scalar by 6. idf_value() stays the same, as the
// explanation is shared untouched.
Bm25Weight Bm25Weight::boost_by(Score boost) const {
  return Bm25Weight(idf_explanation_, boost * weight_, average_fieldnorm_, cache_);
}

// The scalar carries over with any boost already in it; the table depends on the average and is
// rebuilt.
Bm25Weight Bm25Weight::with_average_fieldnorm(Score average_fieldnorm) const {
  return Bm25Weight(idf_explanation_, weight_, average_fieldnorm, compute_tf_cache(average_fieldnorm));
}

Score Bm25Weight::max_score_with_norms() const {
  if (weight_ < 0.0f) return 0.0f;
  Score best = 0.0f;
  // The counter is wider than the id because a uint8_t would wrap at 255 and never end the loop.
  for (std::uint32_t id = 0; id < 256; ++id) {
    // The longest field an id stands for: one below the next id's length.
    const std::uint32_t longest =
        id == 255 ? 0xFFFFFFFFu : fieldnorm::id_to_fieldnorm(static_cast<std::uint8_t>(id + 1)) - 1;
    // One score per id is enough: the highest frequency stands for the lower ones. If the next
    // id's length is 42, this tries 41.
    const Score s = score(static_cast<std::uint8_t>(id), longest);
    if (s > best) best = s;
  }
  // tf / (norm + tf) grows with tf, but the rounded sum in the denominator may
  // make a smaller frequency come out a few ulps higher.
  for (int i = 0; i < 4; ++i) best = std::nextafter(best, std::numeric_limits<Score>::infinity());
  return best;
}

Explanation Bm25Weight::explain(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const {
  const Score tf = static_cast<Score>(term_freq);
  const Score norm = cache_[fieldnorm_id];
  // Same steps as score(), so the value matches it; swapping the factors of the product below does
  // not alter a float result. With norm 1.2 and tf 3 the ratio is 3 / 4.2, about 0.714.
  const Score ratio = tf / (norm + tf);
  Explanation freq("freq / (freq + k1 * (1 - b + b * dl / avgdl))", ratio);
  freq.add_const("freq, occurrences of term within document", tf);
  freq.add_const("k1, term saturation parameter", BM25_K1);
  freq.add_const("b, length normalization parameter", BM25_B);
  freq.add_const("dl, length of field", static_cast<Score>(fieldnorm::id_to_fieldnorm(fieldnorm_id)));
  freq.add_const("avgdl, average length of field", average_fieldnorm_);

  Explanation result("TermQuery, product of...", weight_ * ratio);
  result.add_const("(K1+1)", BM25_K1_PLUS_1);
  // Added as a copy, since other weights may share the original.
  result.add_detail(*idf_explanation_);
  result.add_detail(std::move(freq));
  return result;
}

}  // namespace tessera::scoring
