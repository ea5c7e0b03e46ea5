#include "tessera/query/phrase_scorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessera::query {

namespace {

constexpr std::size_t POSITION_LIST_CAPACITY = 100;
// The ulps a score bound is raised by: the rounded sum in the score's
// denominator may make a smaller frequency come out a little higher. The sum
// and the division each round by at most half an ulp of their own, so a
// smaller frequency's ratio lies at most about four ulps above the larger's,
// and the product adds one more: eight leave room.
constexpr int BOUND_ULPS = 8;

// The threshold lowered by BOUND_ULPS: a bound raised by them is at or below
// the threshold exactly when the bound itself is at or below this.
Score lowered_by_bound_ulps(Score threshold) {
  for (int i = 0; i < BOUND_ULPS; ++i) threshold = std::nextafter(threshold, -std::numeric_limits<Score>::infinity());
  return threshold;
}

DocSetIntersection<ShiftedPostings> shifted_intersection(
    std::vector<std::pair<std::size_t, postings::SegmentPostings>> terms) {
  std::size_t largest = 0;
  for (const auto& [offset, postings] : terms) largest = std::max(largest, offset);
  std::vector<ShiftedPostings> shifted;
  shifted.reserve(terms.size());
  for (auto& [offset, postings] : terms) {
    shifted.emplace_back(std::move(postings), static_cast<std::uint32_t>(largest - offset));
  }
  return intersect_doc_sets(std::move(shifted));
}

// The merge walk over two increasing lists: each value both hold goes to
// `on_common` (both lists then move on), until it returns false; otherwise the
// list with the smaller value moves on.
template <typename OnCommon>
void walk_common_positions(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                           OnCommon on_common) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      const std::uint32_t value = a[i];
      ++i;
      ++j;
      if (!on_common(value)) return;
    }
  }
}

}  // namespace

std::size_t intersect_positions_into(std::span<const std::uint32_t> running, std::span<const std::uint32_t> compared,
                                     std::uint32_t* out) {
  std::size_t kept = 0;
  // The walk has read running[i] before it hands a common value over, and kept
  // never passes i: out may be running itself.
  walk_common_positions(running, compared, [&](std::uint32_t position) {
    out[kept++] = position;
    return true;
  });
  return kept;
}

std::size_t intersect_positions_with_slop_into(std::span<const std::uint32_t> running,
                                               std::span<const std::uint32_t> compared, std::uint32_t slop,
                                               std::uint32_t* out) {
  std::size_t k = 0, l = 0, kept = 0;
  while (k < running.size() && l < compared.size()) {
    const std::uint32_t q = compared[l];
    const std::uint32_t low = q > slop ? q - slop : 0;
    if (running[k] < low) {
      ++k;
    } else if (q < running[k]) {
      ++l;
    } else {
      ++l;
      while (k < running.size() && running[k] <= q) ++k;
      // Each survivor has consumed at least one running position, so `kept`
      // stays below k, and out may be running itself.
      out[kept++] = q;
    }
  }
  return kept;
}

namespace {

#if defined(__SSE2__)
// The four lanes' bits counted by table: without a popcount instruction in the
// build, std::popcount is a library call.
constexpr std::uint8_t kBitsSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// The number of values of `few` (one to four of them) that `many` holds. Four
// values of `many` at a time, up to the last of `few`, are compared with each
// of `few`: no branch depends on how the two lists interleave, which a merge
// walk mispredicts at nearly every step on lists this short. Each value of
// `many` equals at most one of `few`, so the equal lanes count the values.
std::uint32_t count_few_in(std::span<const std::uint32_t> few, std::span<const std::uint32_t> many) {
  const std::size_t last = few.size() - 1;
  // Lanes past the list repeat its last value, which counts it once only.
  const __m128i f0 = _mm_set1_epi32(static_cast<int>(few[0]));
  const __m128i f1 = _mm_set1_epi32(static_cast<int>(few[std::min<std::size_t>(1, last)]));
  const __m128i f2 = _mm_set1_epi32(static_cast<int>(few[std::min<std::size_t>(2, last)]));
  const __m128i f3 = _mm_set1_epi32(static_cast<int>(few[last]));
  const std::uint32_t top = few[last];
  std::uint32_t count = 0;
  std::size_t j = 0;
  for (; j + 4 <= many.size(); j += 4) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(many.data() + j));
    const __m128i eq = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(m, f0), _mm_cmpeq_epi32(m, f1)),
                                    _mm_or_si128(_mm_cmpeq_epi32(m, f2), _mm_cmpeq_epi32(m, f3)));
    count += kBitsSet[_mm_movemask_ps(_mm_castsi128_ps(eq))];
    if (many[j + 3] >= top) return count;
  }
  for (; j < many.size() && many[j] <= top; ++j) {
    // Integers rather than booleans, so that the four tests join without branches.
    const auto is = [v = many[j]](std::uint32_t value) -> std::uint32_t { return v == value; };
    count += is(few[0]) | is(few[std::min<std::size_t>(1, last)]) | is(few[std::min<std::size_t>(2, last)]) | is(top);
  }
  return count;
}
#endif

// The number of values both increasing lists hold, up to `enough` (the count
// may pass it by a few). Four values of each list are compared with each other
// at once, and the block with the smaller last value moves on (both when they
// end alike): every pair of positions meets in exactly one step. Once a list
// has fewer than four values left, they are compared with the rest of the
// other list by count_few_in.
std::uint32_t count_common_up_to(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                 std::uint32_t enough) {
  std::uint32_t count = 0;
  std::size_t i = 0, j = 0;
#if defined(__SSE2__)
  while (i + 4 <= a.size() && j + 4 <= b.size() && count < enough) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + j));
    __m128i eq = _mm_cmpeq_epi32(va, vb);
    eq = _mm_or_si128(eq, _mm_cmpeq_epi32(va, _mm_shuffle_epi32(vb, 0x39)));
    eq = _mm_or_si128(eq, _mm_cmpeq_epi32(va, _mm_shuffle_epi32(vb, 0x4E)));
    eq = _mm_or_si128(eq, _mm_cmpeq_epi32(va, _mm_shuffle_epi32(vb, 0x93)));
    count += kBitsSet[_mm_movemask_ps(_mm_castsi128_ps(eq))];
    const std::uint32_t last_a = a[i + 3], last_b = b[j + 3];
    i += last_a <= last_b ? 4 : 0;
    j += last_b <= last_a ? 4 : 0;
  }
  if (count >= enough) return count;
  const auto rest_a = a.subspan(i), rest_b = b.subspan(j);
  if (rest_a.empty() || rest_b.empty()) return count;
  return count + (rest_a.size() < 4 ? count_few_in(rest_a, rest_b) : count_few_in(rest_b, rest_a));
#else
  walk_common_positions(a, b, [&](std::uint32_t) {
    ++count;
    return count < enough;
  });
  return count;
#endif
}

}  // namespace

std::uint32_t count_common_positions(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  return count_common_up_to(a, b, std::numeric_limits<std::uint32_t>::max());
}

bool has_common_position(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  return count_common_up_to(a, b, 1) > 0;
}

PhraseScorer::PhraseScorer(std::vector<std::pair<std::size_t, postings::SegmentPostings>> terms,
                           scoring::Bm25Weight boosted_weight, fieldnorm::FieldNormReader fieldnorm_reader,
                           bool scoring_enabled, std::uint32_t slop)
    : intersection_(shifted_intersection(std::move(terms))),
      num_terms_(2 + intersection_.others().size()),
      fieldnorm_reader_(std::move(fieldnorm_reader)),
      weight_(std::move(boosted_weight)),
      scoring_enabled_(scoring_enabled),
      slop_(slop),
      bounded_(scoring_enabled && weight_.weight() > 0.0f),
      pruning_threshold_(std::numeric_limits<Score>::quiet_NaN()),
      pruning_floor_(std::numeric_limits<Score>::quiet_NaN()) {
  running_.resize(POSITION_LIST_CAPACITY);
  if (intersection_.doc() != END_OF_DOCS && !phrase_match()) advance();
}

ShiftedPostings& PhraseScorer::chained(std::size_t index) {
  if (index == 0) return intersection_.first();
  if (index == 1) return intersection_.second();
  return intersection_.others()[index - 2];
}

inline std::span<const std::uint32_t> PhraseScorer::read_positions(std::size_t index, std::uint32_t limit) {
  if (const auto decoded = chained(index).decoded_positions()) [[likely]] return *decoded;
  return read_positions_slow(index, limit);
}

std::span<const std::uint32_t> PhraseScorer::read_positions_slow(std::size_t index, std::uint32_t limit) {
  auto read = chained(index).positions_up_to(limit);
  if (!read) {
    error_ = std::move(read.error());
    return {};
  }
  return *read;
}

bool PhraseScorer::count_among(std::size_t index, std::span<const std::uint32_t> values) {
  auto count = chained(index).count_positions_among(values);
  if (!count) {
    error_ = std::move(count.error());
    return false;
  }
  if (scoring_enabled_) phrase_count_ = *count;
  return *count > 0;
}

bool PhraseScorer::phrase_match() {
  // Two terms, exactly: the count is the same both ways round. When the first
  // holds the document many times and the second a few, the second's are
  // looked for among the first's, which are then never kept.
  if (num_terms_ == 2 && slop_ == 0 && intersection_.first().term_freq() > postings::PositionReader::MAX_RUN &&
      intersection_.second().term_freq() <= postings::PositionReader::MAX_RUN) [[unlikely]] {
    const std::span<const std::uint32_t> few = read_positions(1, std::numeric_limits<std::uint32_t>::max());
    if (few.empty()) return false;
    return count_among(0, few);
  }
  // Each term's positions stay in its own cursor until it moves. The running
  // list starts as the first term's and goes into running_ at the first
  // step, which narrows it from then on in place.
  // A step keeps no position of the compared term above the running list's
  // last (plus the slop): those are not read.
  std::span<const std::uint32_t> running = read_positions(0, std::numeric_limits<std::uint32_t>::max());
  const std::size_t last_chained = slop_ == 0 ? num_terms_ - 2 : num_terms_ - 1;
  for (std::size_t i = 1; i <= last_chained; ++i) {
    if (running.empty()) return false;
    const std::uint32_t top = running.back();
    const std::uint32_t reach = top + std::min(slop_, std::numeric_limits<std::uint32_t>::max() - top);
    const std::span<const std::uint32_t> compared = read_positions(i, reach);
    if (compared.empty()) return false;
    // A step keeps at most as many positions as the running list holds; once
    // the list lies in running_ it never outgrows it, so this never moves it.
    if (running_.size() < running.size()) running_.resize(running.size());
    const std::size_t kept = slop_ == 0 ? intersect_positions_into(running, compared, running_.data())
                                        : intersect_positions_with_slop_into(running, compared, slop_, running_.data());
    running = std::span<const std::uint32_t>(running_.data(), kept);
  }
  if (running.empty()) return false;
  const auto decoded = chained(num_terms_ - 1).decoded_positions();
  // Otherwise the running list is looked for among the last term's positions
  // as they are summed, without keeping them.
  if (!decoded) [[unlikely]] return count_among(num_terms_ - 1, running);
  const std::span<const std::uint32_t> last = *decoded;
  if (!scoring_enabled_) return has_common_position(running, last);
  phrase_count_ = count_common_positions(running, last);
  return phrase_count_ > 0;
}

DocId PhraseScorer::advance() {
  for (;;) {
    const DocId d = intersection_.advance();
    if (d == END_OF_DOCS) return END_OF_DOCS;
    if (phrase_match()) return d;
    if (error_) return END_OF_DOCS;
  }
}

bool PhraseScorer::may_beat(const ShiftedPostings& postings, std::uint32_t freq) const {
  // A NaN bound (frequencies of 0) or floor (a NaN threshold) leaves the
  // document in.
  return !(weight_.score(fieldnorm_reader_.fieldnorm_id(postings.doc()), freq) <= pruning_floor_);
}

DocId PhraseScorer::advance_beating(Score threshold) {
  if (!bounded_) return advance();
  // Set again whenever the threshold moves (a NaN one each time, harmlessly).
  if (!(threshold == pruning_threshold_)) {
    pruning_threshold_ = threshold;
    pruning_floor_ = lowered_by_bound_ulps(threshold);
  }
  // The first term's frequency bounds the score before the others are
  // sought; once they stand on the document too, the smallest frequency.
  const auto admit = [this](const ShiftedPostings& first) { return may_beat(first, first.term_freq()); };
  for (;;) {
    const DocId d = intersection_.advance_admitted(admit);
    if (d == END_OF_DOCS) return END_OF_DOCS;
    const std::uint32_t first_freq = intersection_.first().term_freq();
    std::uint32_t least = std::min(first_freq, intersection_.second().term_freq());
    for (const ShiftedPostings& other : intersection_.others()) least = std::min(least, other.term_freq());
    if ((least == first_freq || may_beat(intersection_.first(), least)) && phrase_match()) return d;
    if (error_) return END_OF_DOCS;
  }
}

DocId PhraseScorer::seek(DocId target) {
  if (target <= doc()) return doc();
  const DocId d = intersection_.seek(target);
  if (d == END_OF_DOCS || phrase_match()) return d;
  if (error_) return END_OF_DOCS;
  return advance();
}

Score PhraseScorer::score() {
  const std::uint8_t fieldnorm_id = fieldnorm_reader_.fieldnorm_id(doc());
  return weight_.score(fieldnorm_id, phrase_count_);
}

}  // namespace tessera::query
