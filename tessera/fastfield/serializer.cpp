/*
 * Writes a column into the composite file as a codec id byte followed by that codec's data. The
 * automatic path estimates each applicable codec, keeps the smallest ratio and hands it to
 * write_column; the forced path checks that the codec applies and ends in the same place.
 * write_column may still replace LinearInterpol with Bitpacked when its residuals do not fit. The
 * source is passed to the estimates, the plan and the final write, so its get_val must give the
 * same answer each time. close() comes last, as it consumes the composite file.
 */
#include "tessera/fastfield/serializer.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "tessera/core/check.h"
#include "tessera/fastfield/bitpacked.h"
#include "tessera/fastfield/linear_interpol.h"
#include "tessera/fastfield/multilinear_interpol.h"
#include "tessera/log/log.h"

namespace tessera::fastfield {

namespace {
constexpr const char* kTarget = "tessera::fastfield::serializer";

// The id travels with the ratio so that serialize_fast_column can turn the winner back into a
// codec type.
CodecEstimate estimate_of(FastFieldCodecType type, float ratio) {
  return {codec_name(type), ratio, static_cast<std::uint8_t>(type)};
}
}  // namespace

std::vector<CodecEstimate> codec_estimates(const FastFieldValueSource& source, const FastFieldStats& stats) {
  std::vector<CodecEstimate> estimates;
  estimates.push_back(estimate_of(FastFieldCodecType::Bitpacked, BitpackedCodec::estimate(stats)));
  if (LinearInterpolCodec::is_applicable(stats)) {
    estimates.push_back(
        estimate_of(FastFieldCodecType::LinearInterpol, LinearInterpolCodec::estimate(source, stats)));
    // Asked only once LinearInterpol applies, so a column refused there gets a Bitpacked estimate
    // alone. Estimates are added in id order, which choose_codec relies on for ties.
    if (MultiLinearInterpolCodec::is_applicable(stats)) {
      estimates.push_back(
          estimate_of(FastFieldCodecType::MultiLinearInterpol, MultiLinearInterpolCodec::estimate(source, stats)));
    }
  }
  return estimates;
}

CodecEstimate choose_codec(std::vector<CodecEstimate> estimates) {
  // Looked up before the erase below, which would remove the name the warning needs.
  const auto nan = std::find_if(estimates.begin(), estimates.end(), [](const auto& e) { return std::isnan(e.ratio); });
  if (nan != estimates.end()) LOG_WARN(kTarget, "broken estimation for fast field codec {}", nan->name);
  // NaN has to go before sorting: each comparison with it is false, which breaks the ordering the
  // sort requires.
  std::erase_if(estimates, [](const auto& e) {
    return std::isnan(e.ratio) || e.ratio == std::numeric_limits<float>::max();
  });
  TESSERA_CHECK(!estimates.empty(), "no fast field codec left to choose");
  // Stability settles ties by input order: ratios 0.5, 0.5 and 0.7 in id order pick the first,
  // Bitpacked.
  std::stable_sort(estimates.begin(), estimates.end(), [](const auto& a, const auto& b) { return a.ratio < b.ratio; });
  return estimates.front();
}

IoResult<void> FastFieldSerializer::serialize_fast_column(schema::Field field, const FastFieldStats& stats,
                                                          const FastFieldValueSource& source, std::uint64_t idx) {
  auto& out = composite_.register_sub_file(field.field_id(), idx);
  const auto chosen = choose_codec(codec_estimates(source, stats));
  // This names the choice by estimate; write_column may still fall back to Bitpacked.
  LOG_DEBUG(kTarget, "choosing fast field codec {} for field_id Field({})", chosen.name, field.field_id());
  return write_column(static_cast<FastFieldCodecType>(chosen.id), out, stats, source);
}

IoResult<void> FastFieldSerializer::serialize_fast_column_with(FastFieldCodecType codec, schema::Field field,
                                                               const FastFieldStats& stats,
                                                               const FastFieldValueSource& source, std::uint64_t idx) {
  const bool applicable = codec == FastFieldCodecType::Bitpacked ||
                          (codec == FastFieldCodecType::LinearInterpol && LinearInterpolCodec::is_applicable(stats)) ||
                          (codec == FastFieldCodecType::MultiLinearInterpol &&
                           MultiLinearInterpolCodec::is_applicable(stats));
  if (!applicable) core::abort_with(fmt::format("fast field codec {} does not apply to this column", codec_name(codec)));
  return write_column(codec, composite_.register_sub_file(field.field_id(), idx), stats, source);
}

IoResult<void> FastFieldSerializer::write_column(FastFieldCodecType codec, common::CountingWriter& sink,
                                                 const FastFieldStats& stats, const FastFieldValueSource& source) {
  ColumnOutput out(sink);
  std::optional<LinearInterpolPlan> plan;
  if (codec == FastFieldCodecType::LinearInterpol) {
    plan = LinearInterpolCodec::plan(source, stats);
    // Residuals that do not fit in 64 bits: the plain codec always fits.
    if (!plan) {
      LOG_DEBUG(kTarget, "residuals of LinearInterpol overflow, writing Bitpacked");
      codec = FastFieldCodecType::Bitpacked;
    }
  }
  // Written only after the fallback is settled, so the byte names the codec whose data follows and
  // the reader picks the matching one.
  out.buffer().push_back(static_cast<std::uint8_t>(codec));
  switch (codec) {
    case FastFieldCodecType::Bitpacked: TESSERA_TRY_VOID(BitpackedCodec::serialize(out, source, stats)); break;
    case FastFieldCodecType::LinearInterpol:
      // The plan is present here, since a missing one has already changed the codec to Bitpacked.
      TESSERA_TRY_VOID(LinearInterpolCodec::serialize(out, source, stats, *plan));
      break;
    case FastFieldCodecType::MultiLinearInterpol:
      TESSERA_TRY_VOID(MultiLinearInterpolCodec::serialize(out, source, stats));
      break;
  }
  // The column's own buffer goes to the sink first; flushing the sink earlier would miss those
  // bytes.
  TESSERA_TRY_VOID(out.flush());
  return sink.flush();
}

IoResult<void> FastFieldSerializer::close() && { return std::move(composite_).close(); }

}  // namespace tessera::fastfield
