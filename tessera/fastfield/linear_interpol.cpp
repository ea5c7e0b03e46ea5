/*
 * Stores a column as packed distances from one straight line and reads it back. plan() makes the
 * first pass and measures how far the values stray under and over the line; serialize() makes the
 * second pass with that plan, packs the distances and appends the footer. The slope is not stored:
 * open() computes it again from the two end values. Writer and reader must therefore evaluate the
 * line with the same float steps, since any difference in rounding would change the decoded
 * values.
 */
#include "tessera/fastfield/linear_interpol.h"

#include <algorithm>
#include <array>

#include "tessera/common/endian.h"
#include "tessera/core/check.h"

namespace tessera::fastfield {

namespace {

void assert_stats(const FastFieldStats& stats) {
  TESSERA_CHECK(stats.min_value <= stats.max_value, "assertion failed: stats.min_value <= stats.max_value");
}

// Above 2^24 the float of k is rounded, which does no harm as long as the reader's get_val() and
// get_range() round it the same way.
std::uint64_t line_at(const LinearInterpolPlan& p, std::uint64_t k) {
  return p.first_val + sat_u64(static_cast<float>(k) * p.slope);
}

}  // namespace

// Only the overflow matters, the sum itself is dropped. With min 0, a max of 2^63 - 1 passes and
// 2^63 does not.
bool LinearInterpolCodec::is_applicable(const FastFieldStats& stats) noexcept {
  if (stats.num_vals < 3) return false;
  std::uint64_t doubled;
  return !__builtin_add_overflow(stats.max_value, stats.max_value - stats.min_value, &doubled);
}

// For 1000 values e is 10, so k = 19 gives position 950. Short columns repeat positions, which
// only costs repeated reads.
std::array<std::uint64_t, 20> LinearInterpolCodec::sample_positions(std::uint64_t num_vals) noexcept {
  const float e = static_cast<float>(num_vals) / 100.0f;
  std::array<std::uint64_t, 20> positions;
  for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = sat_u64((static_cast<float>(k) * e) * 5.0f);
  return positions;
}

float LinearInterpolCodec::estimate(const FastFieldValueSource& source, const FastFieldStats& stats) {
  const auto first = source.get_val(0);
  const auto last = source.get_val(stats.num_vals - 1);
  const float slope = linear_slope(first, last, stats.num_vals);
  std::uint64_t max_dev = 0;
  for (const auto p : sample_positions(stats.num_vals)) {
    if (p >= stats.num_vals) continue;  // cannot happen below 2^24 values; kept safe above
    const auto line = first + sat_u64(static_cast<float>(p) * slope);
    const auto v = source.get_val(p);
    const auto dev = v > line ? v - line : line - v;
    if (dev > max_dev) max_dev = dev;
  }
  // max_dev covers one side of the line, so it is doubled for both sides; the factor 1.5 leaves
  // room for positions that were not sampled. A max_dev of 10 gives 30, which takes 5 bits.
  const auto w = bitpacker::compute_num_bits(sat_u64(static_cast<float>(max_dev) * 1.5f * 2.0f));
  const auto bits = stats.num_vals * w + 56;
  return static_cast<float>(bits) / static_cast<float>(stats.num_vals * 64);
}

std::optional<LinearInterpolPlan> LinearInterpolCodec::plan(const FastFieldValueSource& source,
                                                            const FastFieldStats& stats) {
  assert_stats(stats);
  LinearInterpolPlan p;
  if (stats.num_vals > 0) {
    p.first_val = source.get_val(0);
    p.last_val = source.get_val(stats.num_vals - 1);
  }
  p.slope = linear_slope(p.first_val, p.last_val, stats.num_vals);
  std::uint64_t below = 0;
  std::uint64_t above = 0;
  std::array<std::uint64_t, kSourceBatch> batch;
  for (std::uint64_t pos = 0; pos < stats.num_vals; pos += batch.size()) {
    const auto n = std::min<std::uint64_t>(batch.size(), stats.num_vals - pos);
    source.get_range(pos, std::span(batch.data(), n));
    for (std::size_t i = 0; i < n; ++i) {
      const auto line = line_at(p, pos + i);
      const auto v = batch[i];
      if (v < line) {
        below = std::max(below, line - v);
      } else {
        above = std::max(above, v - line);
      }
    }
  }
  if (__builtin_add_overflow(below, above, &p.relative_max_value)) return std::nullopt;
  p.offset = below;
  return p;
}

IoResult<void> LinearInterpolCodec::serialize(ColumnOutput& out, const FastFieldValueSource& source,
                                              const FastFieldStats& stats, const LinearInterpolPlan& p) {
  assert_stats(stats);
  const auto w = bitpacker::compute_num_bits(p.relative_max_value);
  bitpacker::BitPacker packer;
  // Width 0 means that every value lies exactly on the line, so the second read of the source is
  // skipped.
  if (w > 0) {
    std::array<std::uint64_t, kSourceBatch> batch;
    for (std::uint64_t pos = 0; pos < stats.num_vals; pos += batch.size()) {
      const auto n = std::min<std::uint64_t>(batch.size(), stats.num_vals - pos);
      source.get_range(pos, std::span(batch.data(), n));
      for (std::size_t i = 0; i < n; ++i) packer.write(p.offset + batch[i] - line_at(p, pos + i), w, out.buffer());
      TESSERA_TRY_VOID(out.maybe_flush());
    }
  }
  packer.close(out.buffer());
  // open() reads these words at fixed offsets from 0 to 48, so their order is part of the format.
  for (const auto word : {p.relative_max_value, p.offset, p.first_val, p.last_val, stats.num_vals, stats.min_value,
                          stats.max_value}) {
    common::append_le<std::uint64_t>(out.buffer(), word);
  }
  return out.flush();
}

Result<LinearInterpolReader> LinearInterpolReader::open(common::OwnedBytes data) {
  if (data.len() < kLinearFooterLen) {
    return std::unexpected(
        TesseraError::data_corruption("LinearInterpol fast field column is shorter than its 56-byte footer"));
  }
  const auto footer_at = data.len() - kLinearFooterLen;
  const auto* f = data.data() + footer_at;
  LinearInterpolReader r;
  r.relative_max_value_ = common::load_u64_le(f);
  r.offset_ = common::load_u64_le(f + 8);
  r.first_val_ = common::load_u64_le(f + 16);
  r.last_val_ = common::load_u64_le(f + 24);
  r.num_vals_ = common::load_u64_le(f + 32);
  r.min_value_ = common::load_u64_le(f + 40);
  r.max_value_ = common::load_u64_le(f + 48);
  r.slope_ = linear_slope(r.first_val_, r.last_val_, r.num_vals_);
  r.unpacker_ = bitpacker::BitUnpacker(bitpacker::compute_num_bits(r.relative_max_value_));
  r.data_ = data.slice(0, footer_at);
  return r;
}

void LinearInterpolReader::get_range(std::uint64_t start, std::span<std::uint64_t> out) const {
  unpack_run(data_.as_span(), unpacker_, start, out);
  // May wrap below zero; the additions in the loop wrap back. With first_val 10 and offset 2 the
  // base is 8, and residual 4 plus a line step of 2 gives 14.
  const auto base = first_val_ - offset_;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] += base + sat_u64(static_cast<float>(start + i) * slope_);
  }
}

}  // namespace tessera::fastfield
