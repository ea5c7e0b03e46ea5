/*
 * Exercises the block compressors of the document store: names and ids, round trips, and the
 * handling of damaged input. An LZ4 block is a four-byte little-endian raw length followed by the
 * compressed data, so several tests rewrite that prefix and look at which error comes back. Sample
 * blocks come from a generator with a fixed seed, so repeated runs see the same bytes. Brotli and
 * Snappy have names and ids here, but using them gives an error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tessera/common/endian.h"
#include "tessera/store/compressors.h"

namespace tessera::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The generator runs front to back from the same seed, so a shorter sample equals the start of a
// longer one.
Bytes sample_block(std::size_t n) {
  std::mt19937 rng(7);
  Bytes raw(n);
  // Half text-like (compressible), half noise.
  for (std::size_t i = 0; i < n; ++i) raw[i] = i % 2 ? static_cast<std::uint8_t>('a' + i % 7) : rng() & 0xFF;
  return raw;
}

// Some errors wrap an I/O error that carries the text itself; for the others the pointer is null
// and the error's own message is used.
std::string error_message(const TesseraError& e) {
  return e.io_error() ? e.io_error()->message() : e.message();
}

TEST(Compressors, NamesAndIds) {
  struct Case {
    const char* name;
    Compressor compressor;
    std::uint8_t id;
  };
  const Case cases[] = {{"none", Compressor::None, 0},
                        {"lz4", Compressor::Lz4, 1},
                        {"brotli", Compressor::Brotli, 2},
                        {"snappy", Compressor::Snappy, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(compressor_name(c.compressor), c.name);
    EXPECT_EQ(compressor_from_name(c.name), c.compressor);
    EXPECT_EQ(compressor_from_id(c.id).value(), c.compressor);
  }
  // An unknown name gives an empty result, while an unknown id is reported as corruption with the
  // number in the comment.
  EXPECT_FALSE(compressor_from_name("zstd"));
  auto bad = compressor_from_id(7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), TesseraError::Kind::DataCorruption);
  EXPECT_EQ(bad.error().data_corruption()->comment, "unknown compressor id 7");
}

TEST(Compressors, RoundTripsNoneAndLz4) {
  // Size 0 checks the empty block: under LZ4 it still gets its length prefix, and it has to unpack
  // to nothing.
  for (std::size_t n : {0u, 1u, 100u, 16385u, 200000u}) {
    const Bytes raw = sample_block(n);
    for (Compressor c : {Compressor::None, Compressor::Lz4}) {
      Bytes packed;
      ASSERT_TRUE(compress_block(c, raw, packed));
      if (c == Compressor::None) {
        EXPECT_EQ(packed, raw);
      }
      if (c == Compressor::Lz4) {
        ASSERT_GE(packed.size(), 4u);
        EXPECT_EQ(common::load_u32_le(packed.data()), n);
      }
      Bytes back;
      ASSERT_TRUE(decompress_block(c, packed, back)) << n;
      EXPECT_EQ(back, raw) << n;
    }
  }
}

// One scratch buffer through blocks of falling and rising sizes: each view is
// the block's own on-disk form (what compress_block gives), never bytes left
// in the scratch by a larger block before it; "none" is the raw block itself.
TEST(Compressors, ViewsOfBlocksCompressedThroughOneScratch) {
  Bytes scratch;
  for (std::size_t n : {200000u, 16385u, 0u, 100u, 1u, 70000u, 16384u}) {
    const Bytes raw = sample_block(n);
    for (Compressor c : {Compressor::None, Compressor::Lz4}) {
      auto view = compress_block_view(c, raw, scratch);
      ASSERT_TRUE(view) << n;
      Bytes packed;
      ASSERT_TRUE(compress_block(c, raw, packed));
      EXPECT_EQ(Bytes(view->begin(), view->end()), packed) << n;
      if (c == Compressor::None) {
        // The same address shows that no copy was made, so such a view is valid only as long as
        // raw is.
        EXPECT_EQ(view->data(), raw.data()) << n;
      }
      Bytes back;
      ASSERT_TRUE(decompress_block(c, *view, back)) << n;
      EXPECT_EQ(back, raw) << n;
    }
  }
  // The last block has 16384 bytes, yet the buffer keeps its larger size, so the end of a block
  // comes from the view and not from scratch.size().
  EXPECT_GE(scratch.size(), 200000u) << "the scratch only grows";
  EXPECT_EQ(compress_block_view(Compressor::Brotli, Bytes{1}, scratch).error().message(),
            "brotli-compression-compression feature flag not activated");
}

TEST(Compressors, UnbuiltCompressorsAreRefusedWithTheirTexts) {
  Bytes out;
  const Bytes raw{1, 2, 3};
  EXPECT_EQ(compress_block(Compressor::Brotli, raw, out).error().message(),
            "brotli-compression-compression feature flag not activated");
  EXPECT_EQ(compress_block(Compressor::Snappy, raw, out).error().message(),
            "snappy-compression feature flag not activated");
  EXPECT_EQ(error_message(decompress_block(Compressor::Brotli, raw, out).error()),
            "brotli-compression feature flag not activated");
  EXPECT_EQ(error_message(decompress_block(Compressor::Snappy, raw, out).error()),
            "snappy-compression feature flag not activated");
}

TEST(Compressors, Lz4ShorterThanItsPrefixIsInvalidData) {
  Bytes out;
  // Three bytes cannot hold the four-byte length, so there is nothing to decode.
  auto r = decompress_block(Compressor::Lz4, Bytes{1, 2, 3}, out);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().io_error());
  EXPECT_EQ(r.error().io_error()->kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().io_error()->message(), "");
}

TEST(Compressors, Lz4LengthPrefixIsNotTrusted) {
  const Bytes raw = sample_block(5000);
  Bytes packed;
  ASSERT_TRUE(compress_block(Compressor::Lz4, raw, packed));

  // A flipped high bit claims 2 GiB: refused before any allocation.
  Bytes huge = packed;
  // Byte 3 is the top byte of the little-endian length, so 5000 turns into 2,147,488,648.
  huge[3] = 0x80;
  Bytes out;
  auto r = decompress_block(Compressor::Lz4, huge, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TesseraError::Kind::DataCorruption);
  ASSERT_TRUE(r.error().data_corruption());
  EXPECT_EQ(r.error().data_corruption()->comment, "doc store block not completely decompressed, data corruption");
  // A capacity below 1 MiB shows that the output buffer was not grown to the claimed size before
  // the refusal.
  EXPECT_LT(out.capacity(), 1u << 20);

  // A length a little larger than the real one: the block decodes short.
  Bytes longer = packed;
  // Only 5000 bytes come out where 5001 are promised. This is an InvalidData I/O error, not the
  // corruption kind used for the huge length above.
  common::store_u32_le(longer.data(), 5001);
  r = decompress_block(Compressor::Lz4, longer, out);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().io_error());
  EXPECT_EQ(r.error().io_error()->kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().io_error()->message(), "doc store block not completely decompressed, data corruption");

  // Shorter than the real one: the decompressor itself refuses.
  Bytes shorter = packed;
  // The data still unpacks to 5000 bytes, which do not fit the 4000 now declared.
  common::store_u32_le(shorter.data(), 4000);
  r = decompress_block(Compressor::Lz4, shorter, out);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().io_error());
  EXPECT_EQ(r.error().io_error()->kind(), IoErrorKind::InvalidData);
}

TEST(Compressors, Lz4FrontDecodesThePrefixAlone) {
  const Bytes raw = sample_block(5000);
  Bytes packed;
  ASSERT_TRUE(compress_block(Compressor::Lz4, raw, packed));
  for (const std::size_t want : {0, 1, 100, 4096, 4999, 5000}) {
    // The size of the output buffer is the request: that many bytes from the front of the block
    // are to be written.
    Bytes out(want);
    ASSERT_TRUE(lz4_decompress_front(packed, out)) << want;
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(want), out.begin())) << want;
  }

  // A length prefix longer than the data: a front within the data decodes,
  // a front past it or the whole block does not.
  Bytes longer = packed;
  common::store_u32_le(longer.data(), 5100);
  Bytes out(4000);
  ASSERT_TRUE(lz4_decompress_front(longer, out));
  EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 4000, out.begin()));
  // Both sizes stay within the claimed 5100 but exceed the 5000 bytes the data holds, so the
  // prefix alone cannot reveal the shortage.
  for (const std::size_t want : {5050, 5100}) {
    out.assign(want, 0);
    auto r = lz4_decompress_front(longer, out);
    ASSERT_FALSE(r) << want;
    ASSERT_TRUE(r.error().io_error()) << want;
    EXPECT_EQ(r.error().io_error()->message(), "doc store block not completely decompressed, data corruption");
  }
  // Damaged bytes are refused as decompress_block refuses them.
  Bytes huge = packed;
  huge[3] = 0x80;
  out.assign(10, 0);
  auto r = lz4_decompress_front(huge, out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().data_corruption());
}

TEST(Compressors, Lz4GarbageNeverCrashes) {
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    // Between 4 and 67 bytes, so the length prefix written below has room.
    Bytes junk(4 + rng() % 64);
    for (auto& b : junk) b = rng() & 0xFF;
    // The length is overwritten with one below 4096, since a fully random one would usually claim
    // hundreds of megabytes.
    common::store_u32_le(junk.data(), rng() % 4096);
    Bytes out;
    auto r = decompress_block(Compressor::Lz4, junk, out);
    // Random bytes may happen to decode, which is allowed, but then the output has to be as long
    // as the prefix says.
    if (r) {
      EXPECT_EQ(out.size(), common::load_u32_le(junk.data()));
    }
  }
}

}  // namespace
}  // namespace tessera::store
