/*
 * Checks how columns of u64 values are encoded, how an encoding is picked for them, and that the
 * stored values come back unchanged. The column tests pass a vector through write_column, which
 * derives its statistics, serializes it into an in-memory composite file and returns the raw
 * bytes, and then through open_column, which turns those bytes into a reader. The statistics must
 * describe exactly the values written, because widths and codec choices follow from min, max and
 * count. The choice tests look at estimates alone, while the forced ones name the codec
 * themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fast_test_util.h"
#include "tessera/common/endian.h"
#include "tessera/fastfield/bitpacked.h"
#include "tessera/fastfield/linear_interpol.h"
#include "tessera/fastfield/multilinear_interpol.h"
#include "tessera/fastfield/reader.h"
#include "tessera/fastfield/saturating.h"
#include "tessera/fastfield/serializer.h"
#include "tessera/log/log.h"
#include "tests/support/set_up.h"

namespace tessera::fastfield {
namespace {

using testing::MemoryFastFile;
using testing::sub_file_bytes;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

FastFieldStats stats_of(const std::vector<std::uint64_t>& v) {
  // minmax_element on an empty range returns end iterators, which must not be dereferenced.
  if (v.empty()) return {};
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return {*lo, *hi, v.size()};
}

// Writes the column as sub-file (0, 0), forced or chosen, and returns its bytes.
std::vector<std::uint8_t> write_column(const std::vector<std::uint64_t>& values,
                                       std::optional<FastFieldCodecType> codec = std::nullopt) {
  MemoryFastFile file;
  VecValueSource source(values);
  const auto result = codec ? file.serializer->serialize_fast_column_with(*codec, schema::Field(0), stats_of(values), source)
                            : file.serializer->serialize_fast_column(schema::Field(0), stats_of(values), source);
  // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(result.has_value());
  // finish() closes the serializer, so nothing more can be written to this file afterwards.
  return sub_file_bytes(file.finish(), 0, 0);
}

FastFieldReader open_column(const std::vector<std::uint8_t>& bytes) {
  // The reader is dereferenced only after require_set_up has looked at the result.
  auto reader = open_fast_field_reader(common::OwnedBytes(bytes));
  ::tessera::testing::require_set_up(reader);
  return std::move(*reader);
}

TEST(SaturatingConversions, NanAndOutOfRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float v;
    std::uint64_t u;
    std::int64_t i;
  };
  // The conversions truncate towards zero, clamp to the target range and turn NaN into 0. A float
  // has 24 significant bits, so the nearest floats below 2^64 and 2^63 are 2^64 - 2^40 and 2^63 -
  // 2^39: the rows put the last float that fits beside the first that must clamp. A plain cast is
  // undefined in C++ for NaN and for values out of range.
  const Case cases[] = {
      {nan, 0, 0},
      {-nan, 0, 0},
      {0.0f, 0, 0},
      {-0.0f, 0, 0},
      {-1.5f, 0, -1},
      {1.99f, 1, 1},
      {inf, kMax, std::numeric_limits<std::int64_t>::max()},
      {-inf, 0, std::numeric_limits<std::int64_t>::min()},
      {18446742974197923840.0f /* 2^64 - 2^40 */, 18446742974197923840ULL, std::numeric_limits<std::int64_t>::max()},
      {18446744073709551616.0f /* 2^64 */, kMax, std::numeric_limits<std::int64_t>::max()},
      {9223371487098961920.0f /* 2^63 - 2^39 */, 9223371487098961920ULL, 9223371487098961920LL},
      {9223372036854775808.0f /* 2^63 */, 9223372036854775808ULL, std::numeric_limits<std::int64_t>::max()},
      {-9223372036854775808.0f /* -2^63 */, 0, std::numeric_limits<std::int64_t>::min()},
      {-1e30f, 0, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sat_u64(c.v), c.u) << c.v;
    EXPECT_EQ(sat_i64(c.v), c.i) << c.v;
  }
}

TEST(CodecChoice, CandidatesByNumberOfValues) {
  struct Case {
    std::vector<std::uint64_t> values;
    std::vector<std::uint8_t> ids;
  };
  // The ramps sit on either side of the 5000 values from which MultiLinearInterpol becomes a
  // candidate. Their largest value is 14997, far from overflow, so the count alone decides.
  std::vector<std::uint64_t> ramp5000(5000), ramp4999(4999);
  for (std::size_t i = 0; i < ramp5000.size(); ++i) ramp5000[i] = i * 3;
  for (std::size_t i = 0; i < ramp4999.size(); ++i) ramp4999[i] = i * 3;
  const Case cases[] = {
      {{5}, {1}},
      {{5, 9}, {1}},
      {{5, 9, 7}, {1, 2}},
      {ramp4999, {1, 2}},
      {ramp5000, {1, 2, 3}},
      // max + (max - min) past 2^64 - 1: only Bitpacked, however many values
      {{0, kMax / 2 + 1, kMax, 3, 4}, {1}},
      {{kMax - 10, kMax, kMax - 5}, {1}},
  };
  for (const auto& c : cases) {
    VecValueSource source(c.values);
    const auto estimates = codec_estimates(source, stats_of(c.values));
    std::vector<std::uint8_t> ids;
    // The ids are compared in order, so the estimates must also come out by ascending id.
    for (const auto& e : estimates) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids) << c.values.size();
  }
}

TEST(CodecChoice, SmallestRatioWinsLowerIdOnTiesNanAndMaxDropped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float fmax = std::numeric_limits<float>::max();
  struct Case {
    std::vector<CodecEstimate> estimates;
    std::uint8_t chosen;
  };
  // An equal ratio does not displace a lower id: 0.25 for both 2 and 3 yields 2. NaN compares
  // false with every number, so it has to be left out before the minimum is taken, or the result
  // could depend on its place in the list.
  const Case cases[] = {
      {{{"Bitpacked", 0.5f, 1}, {"LinearInterpol", 0.25f, 2}}, 2},
      {{{"Bitpacked", 0.25f, 1}, {"LinearInterpol", 0.25f, 2}}, 1},
      {{{"Bitpacked", 0.5f, 1}, {"LinearInterpol", 0.25f, 2}, {"MultiLinearInterpol", 0.25f, 3}}, 2},
      {{{"Bitpacked", 0.5f, 1}, {"LinearInterpol", nan, 2}, {"MultiLinearInterpol", 0.75f, 3}}, 1},
      {{{"Bitpacked", 0.5f, 1}, {"LinearInterpol", fmax, 2}}, 1},
      {{{"Bitpacked", 1.0f, 1}, {"LinearInterpol", nan, 2}, {"MultiLinearInterpol", 0.1f, 3}}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_codec(c.estimates).id, c.chosen);
}

TEST(CodecChoice, NanEstimateIsLoggedOnce) {
  log::ScopedCapture capture;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Two estimates are NaN, yet one warning is expected, and it names the first of them.
  choose_codec({{"Bitpacked", 0.5f, 1}, {"LinearInterpol", nan, 2}, {"MultiLinearInterpol", nan, 3}});
  const auto lines = capture.appender().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, "tessera::fastfield::serializer");
  EXPECT_EQ(lines[0].message, "broken estimation for fast field codec LinearInterpol");
}

TEST(CodecChoice, ChosenCodecIsLoggedAtDebug) {
  log::ScopedCapture capture;
  // A straight line up to 999000 costs Bitpacked 20 bits a value, while the distances from the
  // line are close to zero. With 1000 values MultiLinearInterpol is no candidate, so id 2 wins.
  std::vector<std::uint64_t> ramp(1000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = i * 1000;
  EXPECT_EQ(write_column(ramp)[0], 2);
  const auto messages = capture.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "choosing fast field codec LinearInterpol for field_id Field(0)"),
            messages.end());
}

TEST(CodecChoice, SamplePositionsOfTheFirstBlock) {
  // The 20 positions are steps of five percent of the block, rounded down: 3 * 25.6 = 76.8 gives
  // 76. Where the exact product is whole, at 128, 256 and 384, the expected position is one lower,
  // so a rewrite in exact integer arithmetic would move the samples and fail here.
  const std::array<std::uint64_t, 20> expected = {0,   25,  51,  76,  102, 127, 153, 179, 204, 230,
                                                  255, 281, 307, 332, 358, 383, 409, 435, 460, 486};
  EXPECT_EQ(LinearInterpolCodec::sample_positions(512), expected);
}

TEST(Bitpacked, EmptyColumnIs24Bytes) {
  // Without values there is no packed data: the id, 7 padding bytes, and a zero min and amplitude
  // of 8 bytes each remain.
  std::vector<std::uint8_t> expected(24, 0);
  expected[0] = 1;
  EXPECT_EQ(write_column({}), expected);
}

TEST(Bitpacked, ConstantColumnHasWidthZero) {
  const std::vector<std::uint64_t> values(1000, 77);
  const auto bytes = write_column(values);
  ASSERT_EQ(bytes.size(), 24u);  // id, 7 padding bytes, min, amplitude 0
  EXPECT_EQ(bytes[0], 1);
  const auto reader = open_column(bytes);
  EXPECT_EQ(reader.bitpacked()->num_bits(), 0);
  for (const auto pos : {0u, 500u, 999u}) EXPECT_EQ(reader.get_val(pos), 77u);
}

TEST(Bitpacked, AmplitudeFrom2Pow56TakesAllBits) {
  // An amplitude of 2^56 needs 57 bits, but the width goes straight to 64.
  const auto bytes = write_column({10, 10 + (1ULL << 56), 12});
  const auto reader = open_column(bytes);
  ASSERT_NE(reader.bitpacked(), nullptr);
  EXPECT_EQ(reader.bitpacked()->num_bits(), 64);
  // Id, three values of 8 bytes, padding, then min and amplitude: 48 bytes.
  EXPECT_EQ(bytes.size(), 1 + 3 * 8 + 7 + 16u);
  EXPECT_EQ(reader.get_val(1), 10 + (1ULL << 56));
}

// Columns of every shape through every codec that applies to them.
TEST(ForcedCodecs, RoundTrip) {
  // The fixed seed repeats the same random columns in each run.
  std::mt19937_64 rng(42);
  auto make = [](std::size_t n, auto f) {
    std::vector<std::uint64_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = f(i);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<std::uint64_t> values;
  };
  // With 6000 values the count rules out no codec; "short" is there for the opposite. "near 2^64"
  // stays just inside the overflow limit, since max + (max - min) is at most kMax - 2, while
  // "increasing near 2^64" reaches kMax - 12003 + 17997 and passes it. The sawtooth's period of
  // 700 differs from the block size of 512, so its drops fall inside blocks.
  const std::vector<Case> cases = {
      {"constant", make(6000, [](auto) { return 1234567ULL; })},
      {"increasing", make(6000, [](auto i) { return 1000 + i * 37; })},
      {"decreasing", make(6000, [](auto i) { return 1'000'000 - i * 11; })},
      {"random", make(6000, [&](auto) { return rng() >> 24; })},
      {"near 2^64", make(6000, [](auto i) { return kMax - 20000 + (i * 7919) % 10000; })},
      {"increasing near 2^64", make(6000, [](auto i) { return kMax - 30000 + i * 3; })},
      {"amplitude 2^56", make(6000, [&](auto i) { return i % 3 == 0 ? (1ULL << 56) + (rng() >> 8) : i; })},
      {"sawtooth", make(6000, [](auto i) { return (i % 700) * 1000; })},
      {"short", {3, 1, 2}},
  };
  for (const auto& c : cases) {
    const auto stats = stats_of(c.values);
    for (const auto codec :
         {FastFieldCodecType::Bitpacked, FastFieldCodecType::LinearInterpol, FastFieldCodecType::MultiLinearInterpol}) {
      if (codec == FastFieldCodecType::LinearInterpol && !LinearInterpolCodec::is_applicable(stats)) continue;
      if (codec == FastFieldCodecType::MultiLinearInterpol && !MultiLinearInterpolCodec::is_applicable(stats)) continue;
      SCOPED_TRACE(std::string(c.name) + " " + std::string(codec_name(codec)));
      const auto reader = open_column(write_column(c.values, codec));
      EXPECT_EQ(reader.codec_type(), codec);
      EXPECT_EQ(reader.min_value(), stats.min_value);
      EXPECT_EQ(reader.max_value(), stats.max_value);
      std::vector<std::uint64_t> got(c.values.size());
      for (std::size_t i = 0; i < got.size(); ++i) got[i] = reader.get_val(i);
      EXPECT_EQ(got, c.values);
      // Start 1 makes the range begin off the first packed position; each range runs to the end of
      // the column, so the last value is read too.
      for (const std::size_t start : {std::size_t{0}, std::size_t{1}, c.values.size() / 2}) {
        std::vector<std::uint64_t> range(c.values.size() - start);
        reader.get_range(start, range);
        EXPECT_TRUE(std::equal(range.begin(), range.end(), c.values.begin() + start)) << start;
      }
    }
  }
}

TEST(ForcedCodecs, AmplitudeFrom2Pow56PacksLinearResidualsAt64Bits) {
  // First and last value are both 0, so the line is flat and the residuals reach 2^57.
  std::vector<std::uint64_t> values = {0, 1ULL << 57, 5, 1ULL << 56, 0};
  const auto reader = open_column(write_column(values, FastFieldCodecType::LinearInterpol));
  ASSERT_NE(reader.linear_interpol(), nullptr);
  EXPECT_EQ(reader.linear_interpol()->num_bits(), 64);
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(reader.get_val(i), values[i]);
}

TEST(LinearInterpol, StrictlyDecreasingColumnHasAFlatLine) {
  std::vector<std::uint64_t> values;
  for (std::uint64_t v = 500; v > 400; --v) values.push_back(v * 1000);
  const auto reader = open_column(write_column(values, FastFieldCodecType::LinearInterpol));
  ASSERT_NE(reader.linear_interpol(), nullptr);
  // The last value, 401000, lies 99000 below a flat line at 500000; adding that offset keeps the
  // stored residuals from going negative.
  EXPECT_EQ(reader.linear_interpol()->offset(), values.front() - values.back());
  EXPECT_EQ(reader.get_val(99), values.back());
}

TEST(LinearInterpol, ResidualRangeBeyond64BitsHasNoPlan) {
  // The line from 0 to kMax passes about 2^64/3 and 2 * 2^64/3 at the inner positions. The values
  // there lie two thirds of 2^64 above and below it, a spread of 4/3 * 2^64.
  const std::vector<std::uint64_t> values = {0, kMax, 0, kMax};
  VecValueSource source(values);
  EXPECT_FALSE(LinearInterpolCodec::plan(source, stats_of(values)).has_value());
}

TEST(MultiLinearInterpol, FiveThousandValuesMakeTenBlocks) {
  std::vector<std::uint64_t> values(5000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = i * i;
  const auto bytes = write_column(values, FastFieldCodecType::MultiLinearInterpol);
  ASSERT_GE(bytes.size(), 5u);
  // The last four bytes give the footer length: three u64 fields, one byte for the block count and
  // ten records of 29 bytes, 24 + 1 + 290 = 315.
  EXPECT_EQ(common::load_u32_le(bytes.data() + bytes.size() - 4), 315u);
  const auto reader = open_column(bytes);
  ASSERT_NE(reader.multilinear_interpol(), nullptr);
  EXPECT_EQ(reader.multilinear_interpol()->num_blocks(), 10u);
  EXPECT_EQ(reader.multilinear_interpol()->num_vals() - 9 * 512, 392u);
  EXPECT_EQ(reader.get_val(4999), 4999u * 4999u);
  EXPECT_EQ(reader.get_val(4608), 4608u * 4608u);  // first of the last block
  // Past the last block nothing is read: zeros, also for a range whose start
  // wraps round into the column.
  EXPECT_EQ(reader.get_val(5120), 0u);
  std::vector<std::uint64_t> range(4);
  reader.get_range(5120, range);
  EXPECT_EQ(range, (std::vector<std::uint64_t>{0, 0, 0, 0}));
  // The range covers positions 2^64 - 2, 2^64 - 1, 0 and 1; the last two hold the squares 0 and 1.
  reader.get_range(~std::uint64_t{0} - 1, range);
  EXPECT_EQ(range, (std::vector<std::uint64_t>{0, 0, 0, 1}));
}

// A block whose values swing across the whole u64 range around a steep chord
// would need more than 64 bits of residual: it is written flat instead.
TEST(MultiLinearInterpol, BlockTooFarFromItsChordIsWrittenFlat) {
  std::vector<std::uint64_t> values(5000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = (i % 2 == 1) ? kMax : 0;
  values[512] = kMax;  // the chord of block 0 climbs from 0 to 2^64 - 1
  const auto stats = stats_of(values);
  VecValueSource source(values);
  common::VecWriter sink;
  ColumnOutput out(sink);
  // The codec is called directly because max + (max - min) overflows here, which keeps it off the
  // candidate list.
  ASSERT_TRUE(MultiLinearInterpolCodec::serialize(out, source, stats).has_value());
  auto reader = MultiLinearInterpolReader::open(common::OwnedBytes(sink.bytes()));
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  // ASSERT stops at the first wrong value instead of reporting up to 5000.
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(reader->get_val(i), values[i]) << i;
  std::vector<std::uint64_t> range(values.size());
  reader->get_range(0, range);
  EXPECT_EQ(range, values);
}

}  // namespace
}  // namespace tessera::fastfield
