// BM25 scoring state shared by every scoring query and by the postings
// serializer (which uses its length normalisation to pick block maxima).
//
//   idf(n, N)  = ln(1 + (N - n + 0.5) / (n + 0.5))
//   weight     = idf * (k1 + 1) * boost
//   cache[id]  = k1 * (1 - b + b * fieldnorm(id) / avgdl)
//   score      = (tf / (cache[id] + tf)) * weight
//
// with k1 = 1.2 and b = 0.75. All arithmetic is single precision, one operation
// at a time in the order written in bm25.cpp: scores must be bit-identical on
// every build, so the bound a block stores and the score a document gets are
// computed by the same operations.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "tessera/core/error.h"
#include "tessera/schema/field.h"
#include "tessera/schema/term.h"
#include "tessera/scoring/explanation.h"

namespace tessera::scoring {

using Score = float;

inline constexpr Score BM25_K1 = 1.2f;
inline constexpr Score BM25_B = 0.75f;
// k1 + 1, as the float whose bits are 0x400CCCCD.
inline constexpr Score BM25_K1_PLUS_1 = 2.2f;

// The normaliser table: one entry per field-norm id.
using Bm25Cache = std::array<Score, 256>;

// The inverse document frequency of a term in n of N documents. n <= N is a
// precondition (a violation stops the program).
Score idf(std::uint64_t doc_freq, std::uint64_t num_docs);

// The normaliser table for an average field length.
Bm25Cache compute_tf_cache(Score average_fieldnorm);

// Where a weight takes its statistics from: every segment of one searcher.
// Counts include deleted documents.
class Bm25Statistics {
 public:
  virtual ~Bm25Statistics() = default;
  // Documents of every segment (the sum of their max_doc).
  virtual Result<std::uint64_t> total_num_docs() const = 0;
  // Tokens the field holds over every segment.
  virtual Result<std::uint64_t> total_num_tokens(schema::Field field) const = 0;
  // Documents containing the term, over every segment.
  virtual Result<std::uint64_t> doc_freq(const schema::Term& term) const = 0;
};

class Bm25Weight {
 public:
  // The weight of one term, or of several terms of one field whose idfs are
  // summed in list order. An empty list or terms of different fields stop the
  // program; statistics errors come back unchanged, and a document frequency
  // above the number of documents (a damaged term info) is DataCorruption.
  static Result<Bm25Weight> for_terms(const Bm25Statistics& statistics, std::span<const schema::Term> terms);
  // A single term found in n of N documents, fields averaging avgdl tokens; the
  // idf explanation shows n and N.
  static Bm25Weight for_one_term(std::uint64_t doc_freq, std::uint64_t num_docs, Score average_fieldnorm);
  // From an idf computed elsewhere (a sum over several terms, or 1.0 when
  // scoring is disabled): the weight is the explanation's value times k1 + 1.
  static Bm25Weight from_idf(Explanation idf_explanation, Score average_fieldnorm);

  // The same weight with its scalar multiplied by boost.
  Bm25Weight boost_by(Score boost) const;
  // The same idf and scalar over another average field length.
  Bm25Weight with_average_fieldnorm(Score average_fieldnorm) const;

  // The division comes first, then the product.
  Score score(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const {
    const Score tf = static_cast<Score>(term_freq);
    const Score norm = cache_[fieldnorm_id];
    const Score ratio = tf / (norm + tf);
    return ratio * weight_;
  }
  // A bound no document's score exceeds: the ratio tf / (norm + tf) never
  // rounds above 1, so no score passes the weight itself (0 when a negative
  // boost makes every score negative). Block-max pruning skips what scores
  // below this, so it must hold for every (fieldnorm id, tf).
  Score max_score() const { return weight_ < 0.0f ? 0.0f : weight_; }
  // A tighter bound for a field with norms, where a document's term frequency
  // never exceeds its length: the largest score of any (length, tf <= length)
  // pair, over the lengths each norm id stands for, raised by a few ulps to
  // cover the rounding of neighbouring frequencies.
  Score max_score_with_norms() const;

  // How score(fieldnorm_id, term_freq) is computed, with the idf explanation
  // and the frequency part as children. The value includes the boost; the
  // children do not show it.
  Explanation explain(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const;

  Score idf_value() const { return idf_explanation_->value(); }
  const Explanation& idf_explanation() const { return *idf_explanation_; }
  Score weight() const { return weight_; }
  Score average_fieldnorm() const { return average_fieldnorm_; }
  const Bm25Cache& cache() const { return cache_; }

 private:
  Bm25Weight(std::shared_ptr<const Explanation> idf_explanation, Score weight, Score average_fieldnorm,
             const Bm25Cache& cache)
      : idf_explanation_(std::move(idf_explanation)), weight_(weight), average_fieldnorm_(average_fieldnorm),
        cache_(cache) {}

  // Shared by the copies a weight makes for each segment's scorers (boosted,
  // over the segment's average): it never changes.
  std::shared_ptr<const Explanation> idf_explanation_;
  Score weight_;
  Score average_fieldnorm_;
  Bm25Cache cache_;
};

}  // namespace tessera::scoring
