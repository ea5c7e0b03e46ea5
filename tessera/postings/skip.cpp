#include "tessera/postings/skip.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "tessera/bitpacker/block_codec.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tessera::postings {

using schema::IndexRecordOption;

namespace {

// Adds the widths of n entries to `out` one entry at a time.
template <IndexRecordOption option>
void add_widths_one_by_one(const std::uint8_t* p, std::size_t n, SkipWidths& out) {
  constexpr std::size_t entry = skip_entry_len(option);
  for (std::size_t i = 0; i < n; ++i, p += entry) {
    const std::uint32_t doc_bits = p[4];
    const std::uint32_t tf_bits = schema::has_freq(option) ? p[5] : 0;
    out.bits += doc_bits + tf_bits;
    out.max_width = std::max({out.max_width, doc_bits, tf_bits});
  }
}

#if defined(__SSE2__)
// Where the width bytes lie: entries repeat every `period` bytes, a whole
// number of loads of `width` bytes (16, or 32 with AVX2), and masks[j] keeps
// the width bytes of the j-th load of a period. No two loads of a period keep
// the same byte lane.
template <IndexRecordOption option, std::size_t width = 16>
struct WidthLayout {
  static constexpr std::size_t entry = skip_entry_len(option);
  static constexpr std::size_t period = std::lcm(entry, width);
  static constexpr std::size_t loads = period / width;
  static constexpr std::size_t entries = period / entry;
  static constexpr bool is_width(std::size_t at) {
    return at % entry == 4 || (schema::has_freq(option) && at % entry == 5);
  }
  static constexpr auto masks = [] {
    std::array<std::array<std::uint8_t, width>, loads> m{};
    for (std::size_t b = 0; b < period; ++b) m[b / width][b % width] = is_width(b) ? 0xFF : 0;
    return m;
  }();
  static constexpr bool lanes_disjoint = [] {
    for (std::size_t lane = 0; lane < width; ++lane) {
      int kept = 0;
      for (std::size_t j = 0; j < loads; ++j) kept += masks[j][lane] != 0 ? 1 : 0;
      if (kept > 1) return false;
    }
    return true;
  }();
  static_assert(lanes_disjoint);
  static_assert(SKIP_CHECKPOINT_STRIDE % entries == 0);
};

// The largest of the 16 bytes of v.
inline std::uint32_t max_byte(__m128i v) {
  v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)) & 0xFF;
}

// Periods whose widths a byte lane adds before they are summed: 7 widths of
// at most 32 fit a byte.
constexpr std::size_t WIDTH_ROUNDS = 7;

// Each load of a period adds its bytes to its own byte lanes for WIDTH_ROUNDS
// periods; only then are the width lanes picked out, merged and summed. The
// other lanes, and damaged widths above 32, wrap harmlessly: the maximum
// (when asked for) tells that the sum is no good.
template <IndexRecordOption option, bool find_max>
SkipWidths sum_widths(const std::uint8_t* p, std::size_t n) {
  using Layout = WidthLayout<option>;
  const __m128i zero = _mm_setzero_si128();
  const auto mask = [](std::size_t j) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Layout::masks[j].data()));
  };
  SkipWidths out;
  __m128i maxima[Layout::loads];
  __m128i lanes[Layout::loads];
  for (std::size_t j = 0; j < Layout::loads; ++j) maxima[j] = lanes[j] = zero;
  std::size_t round = 0;
  const auto flush = [&] {
    __m128i widths = zero;
    for (std::size_t j = 0; j < Layout::loads; ++j) {
      widths = _mm_or_si128(widths, _mm_and_si128(lanes[j], mask(j)));
      lanes[j] = zero;
    }
    const __m128i sums = _mm_sad_epu8(widths, zero);
    out.bits += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    round = 0;
  };
  for (; n >= Layout::entries; n -= Layout::entries, p += Layout::period) {
    for (std::size_t j = 0; j < Layout::loads; ++j) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
      lanes[j] = _mm_add_epi8(lanes[j], bytes);
      if constexpr (find_max) maxima[j] = _mm_max_epu8(maxima[j], bytes);
    }
    if (++round == WIDTH_ROUNDS) [[unlikely]] flush();
  }
  flush();
  if constexpr (find_max) {
    __m128i widest = zero;
    for (std::size_t j = 0; j < Layout::loads; ++j) widest = _mm_or_si128(widest, _mm_and_si128(maxima[j], mask(j)));
    out.max_width = max_byte(widest);
  }
  add_widths_one_by_one<option>(p, n, out);
  return out;
}

// How far ahead of its reads the checkpoint pass asks the cache for the
// entries, in bytes: at a few instructions per line the pass outruns the
// hardware prefetcher and would otherwise wait on the lines it reads.
constexpr std::size_t PREFETCH_AHEAD = 2048;

// Prefetches the lines of the stride PREFETCH_AHEAD bytes after the one at p.
// The address is formed as an integer, as it may lie past the entries (a
// prefetch never faults).
template <IndexRecordOption option>
inline void prefetch_stride_ahead(const std::uint8_t* p) {
  constexpr std::size_t stride_len = SKIP_CHECKPOINT_STRIDE * skip_entry_len(option);
  const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(p) + PREFETCH_AHEAD;
  for (std::size_t line = 0; line < stride_len; line += 64) {
    __builtin_prefetch(reinterpret_cast<const void*>(ahead + line));
  }
}

// The checkpoints of `strides` whole strides of entries from p, appended to
// `bits`, and the strides' widths summed, in one pass: the width bytes of
// each period are picked out of its loads into one vector, whose bytes are
// summed at once, and their maximum is taken over all strides and looked at
// once at the end (a stride's sum on its own would cost more in reductions
// than in adds).
template <IndexRecordOption option>
SkipWidths add_checkpoints(const std::uint8_t* p, std::size_t strides, std::vector<std::uint64_t>& bits) {
  using Layout = WidthLayout<option>;
  constexpr std::size_t periods = SKIP_CHECKPOINT_STRIDE / Layout::entries;
  const __m128i zero = _mm_setzero_si128();
  __m128i masks[Layout::loads];
  for (std::size_t j = 0; j < Layout::loads; ++j) {
    masks[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Layout::masks[j].data()));
  }
  __m128i widest = zero;
  std::uint64_t total = 0;
  for (std::size_t s = 0; s < strides; ++s) {
    bits.push_back(total);
    prefetch_stride_ahead<option>(p);
    __m128i sums = zero;
    for (std::size_t k = 0; k < periods; ++k, p += Layout::period) {
      __m128i widths = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), masks[0]);
      for (std::size_t j = 1; j < Layout::loads; ++j) {
        widths = _mm_or_si128(
            widths, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j)), masks[j]));
      }
      widest = _mm_max_epu8(widest, widths);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(widths, zero));
    }
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  return {total, max_byte(widest)};
}

// The pragma takes GCC alone; other compilers keep the 16-byte loads.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TESSERA_SKIP_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
// add_checkpoints with 32-byte loads, for processors with AVX2: twice the
// entries per instruction.
template <IndexRecordOption option>
SkipWidths add_checkpoints_avx2(const std::uint8_t* p, std::size_t strides, std::vector<std::uint64_t>& bits) {
  using Layout = WidthLayout<option, 32>;
  constexpr std::size_t periods = SKIP_CHECKPOINT_STRIDE / Layout::entries;
  const __m256i zero = _mm256_setzero_si256();
  __m256i masks[Layout::loads];
  for (std::size_t j = 0; j < Layout::loads; ++j) {
    masks[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Layout::masks[j].data()));
  }
  __m256i widest = zero;
  std::uint64_t total = 0;
  for (std::size_t s = 0; s < strides; ++s) {
    bits.push_back(total);
    prefetch_stride_ahead<option>(p);
    __m256i sums = zero;
    for (std::size_t k = 0; k < periods; ++k, p += Layout::period) {
      __m256i widths = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), masks[0]);
      for (std::size_t j = 1; j < Layout::loads; ++j) {
        widths = _mm256_or_si256(
            widths, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j)), masks[j]));
      }
      widest = _mm256_max_epu8(widest, widths);
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(widths, zero));
    }
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
  }
  return {total, max_byte(_mm_max_epu8(_mm256_castsi256_si128(widest), _mm256_extracti128_si256(widest, 1)))};
}
#pragma GCC pop_options

bool has_avx2() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported;
}
#endif
#else
template <IndexRecordOption option, bool find_max>
SkipWidths sum_widths(const std::uint8_t* p, std::size_t n) {
  SkipWidths out;
  add_widths_one_by_one<option>(p, n, out);
  return out;
}

template <IndexRecordOption option>
SkipWidths add_checkpoints(const std::uint8_t* p, std::size_t strides, std::vector<std::uint64_t>& bits) {
  SkipWidths out;
  for (std::size_t s = 0; s < strides; ++s, p += SKIP_CHECKPOINT_STRIDE * skip_entry_len(option)) {
    bits.push_back(out.bits);
    add_widths_one_by_one<option>(p, SKIP_CHECKPOINT_STRIDE, out);
  }
  return out;
}
#endif

// f.template operator()<option>(): the option as a template argument, so that
// the code for each entry length is compiled apart; R{} for no known option.
template <typename R, typename F>
[[gnu::always_inline]] inline R with_option(IndexRecordOption option, F&& f) {
  switch (option) {
    case IndexRecordOption::Basic:
      return f.template operator()<IndexRecordOption::Basic>();
    case IndexRecordOption::Freq:
      return f.template operator()<IndexRecordOption::Freq>();
    case IndexRecordOption::Position:
      return f.template operator()<IndexRecordOption::Position>();
  }
  return R{};
}

// find_max: also the largest width; without it, the sum of checked entries.
template <bool find_max>
SkipWidths sum_widths_for(const std::uint8_t* entries, std::size_t n, IndexRecordOption option) {
  return with_option<SkipWidths>(
      option, [&]<IndexRecordOption kOption>() { return sum_widths<kOption, find_max>(entries, n); });
}

}  // namespace

SkipWidths sum_skip_widths(const std::uint8_t* entries, std::size_t n, IndexRecordOption option) {
  return sum_widths_for<true>(entries, n, option);
}

SkipCheckpoints skip_checkpoints(const std::uint8_t* entries, std::size_t n, IndexRecordOption option,
                                 [[maybe_unused]] bool wide_loads) {
  if (n < 2 * SKIP_CHECKPOINT_STRIDE) return {nullptr, sum_skip_widths(entries, n, option)};
  const std::size_t strides = n / SKIP_CHECKPOINT_STRIDE;
  auto bits = std::make_shared<std::vector<std::uint64_t>>();
  bits->reserve(strides + 1);
  SkipWidths total = with_option<SkipWidths>(option, [&]<IndexRecordOption kOption>() {
#if defined(TESSERA_SKIP_AVX2)
    if (wide_loads && has_avx2()) return add_checkpoints_avx2<kOption>(entries, strides, *bits);
#endif
    return add_checkpoints<kOption>(entries, strides, *bits);
  });
  // The checkpoint after the last whole stride, and the entries after it.
  bits->push_back(total.bits);
  const std::size_t at = strides * SKIP_CHECKPOINT_STRIDE;
  const SkipWidths rest = sum_skip_widths(entries + at * skip_entry_len(option), n - at, option);
  total.bits += rest.bits;
  total.max_width = std::max(total.max_width, rest.max_width);
  return {std::move(bits), total};
}

void SkipReader::add_tf_sums(const std::uint8_t* to) const {
  if (schema::has_positions(option_)) {
    for (const std::uint8_t* p = tf_pending_; p < to; p += skip_entry_len(IndexRecordOption::Position)) {
      position_offset_ += common::load_u32_le(p + 6);
    }
  }
  tf_pending_ = to;
}

SkipReader::SkipReader() { block_info_ = BlockInfo::vint(0); byte_offset_ = SKIP_EXHAUSTED_OFFSET; }

SkipReader::SkipReader(common::OwnedBytes skip_data, std::uint32_t doc_freq, IndexRecordOption field_option,
                       std::shared_ptr<const std::vector<std::uint64_t>> checkpoints)
    : data_(std::move(skip_data)),
      entries_begin_(data_.data()),
      next_entry_(data_.data()),
      entries_end_(data_.data() + data_.len()),
      checkpoints_(std::move(checkpoints)),
      option_(field_option),
      tf_pending_(data_.data()),
      remaining_docs_(doc_freq) {
  block_info_ = BlockInfo::vint(doc_freq);
  if (doc_freq >= bitpacker::POSTINGS_BLOCK_LEN) read_block_info();
}

void SkipReader::advance_to_tail() {
  if (!block_info_.is_bitpacked()) {
    remaining_docs_ = 0;
    byte_offset_ = SKIP_EXHAUSTED_OFFSET;
    prev_last_doc_in_block_ = last_doc_in_block_;
    last_doc_in_block_ = TERMINATED;
    block_info_ = BlockInfo::vint(0);
    return;
  }
  remaining_docs_ -= bitpacker::POSTINGS_BLOCK_LEN;
  byte_offset_ += bitpacker::packed_block_len(block_info_.doc_num_bits + block_info_.tf_num_bits);
  prev_last_doc_in_block_ = last_doc_in_block_;
  last_doc_in_block_ = TERMINATED;
  block_info_ = BlockInfo::vint(remaining_docs_);
}

namespace {

// Of the entries [entries, end) of kEntry bytes: how many of the first end
// below target, how many there are, and how many lie before them from begin.
struct EntriesBelow {
  std::size_t count = 0;
  std::size_t following = 0;
  std::size_t before = 0;
};

template <std::size_t kEntry>
EntriesBelow entries_ending_below(const std::uint8_t* begin, const std::uint8_t* entries, const std::uint8_t* end,
                                  DocId target) {
  // Their last documents ascend: count those below target by doubling steps
  // (most seeks land a block or two ahead) then bisection. (A bisection
  // without branches on the data is slower: each probe then waits on the one
  // before, where a predicted branch lets the next load start at once.)
  const std::size_t following = static_cast<std::size_t>(end - entries) / kEntry;
  const auto ends_below = [&](std::size_t i) { return common::load_u32_le(entries + i * kEntry) < target; };
  std::size_t lo = 0;
  std::size_t hi = 1;
  while (hi <= following && ends_below(hi - 1)) {
    lo = hi;
    hi *= 2;
  }
  hi = std::min(hi - 1, following);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (ends_below(mid)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return {lo, following, static_cast<std::size_t>(entries - begin) / kEntry};
}

}  // namespace

bool SkipReader::seek(DocId target) {
  // No block ends beyond TERMINATED, where the exhausted reader stays.
  target = std::min(target, TERMINATED);
  if (last_doc_in_block_ >= target) return false;
  // Only a bit-packed block ends below TERMINATED, so the reader stands on
  // one, and the entries from next_entry_ on are those of the full blocks
  // after it: count those that end below target and step over the current
  // block and them at once.
  const std::size_t entry = skip_entry_len(option_);
  const std::uint8_t* entries = next_entry_;
  const EntriesBelow below = with_option<EntriesBelow>(option_, [&]<IndexRecordOption kOption>() {
    return entries_ending_below<skip_entry_len(kOption)>(entries_begin_, entries, entries_end_, target);
  });
  const std::size_t following = below.following;
  const std::size_t skipped = below.count;
  if (checkpoints_ != nullptr && skipped > SKIP_CHECKPOINT_STRIDE) {
    // From the nearer checkpoint around the new block: the one before it,
    // adding the widths up to it, or the one after it (when there is one),
    // taking away those from it on. Half a stride of entries at most.
    const std::size_t to = below.before + skipped;
    const std::size_t k = to / SKIP_CHECKPOINT_STRIDE;
    const std::size_t from = k * SKIP_CHECKPOINT_STRIDE;
    std::uint64_t bits;
    if (to - from > SKIP_CHECKPOINT_STRIDE / 2 && k + 1 < checkpoints_->size()) {
      const std::size_t up = from + SKIP_CHECKPOINT_STRIDE;
      bits = (*checkpoints_)[k + 1] - sum_widths_for<false>(entries_begin_ + to * entry, up - to, option_).bits;
    } else {
      bits = (*checkpoints_)[k] + sum_widths_for<false>(entries_begin_ + from * entry, to - from, option_).bits;
    }
    byte_offset_ = bits * bitpacker::packed_block_len(1);
  } else {
    // The widths of the current block and of those stepped over.
    const std::uint64_t bits = std::uint64_t{block_info_.doc_num_bits} + block_info_.tf_num_bits +
                               sum_widths_for<false>(entries, skipped, option_).bits;
    byte_offset_ += bits * bitpacker::packed_block_len(1);
  }
  prev_last_doc_in_block_ = skipped == 0 ? last_doc_in_block_ : common::load_u32_le(entries + (skipped - 1) * entry);
  remaining_docs_ -= static_cast<std::uint32_t>((skipped + 1) * bitpacker::POSTINGS_BLOCK_LEN);
  next_entry_ = entries + skipped * entry;
  if (skipped < following) {
    read_block_info();
  } else {
    last_doc_in_block_ = TERMINATED;
    block_info_ = BlockInfo::vint(remaining_docs_);
  }
  return true;
}

}  // namespace tessera::postings
