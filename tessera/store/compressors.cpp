/*
 * Turns store blocks into their on-disk form and back, and maps compressor ids and names to the
 * enum. Writing centres on compress_block_view, which compress_block wraps to leave the result in
 * a vector of its own. Reading goes through raw_block_len first: it bounds the length prefix, so
 * the decoder can size buffers and pass lengths as the int that LZ4 takes. lz4_decompress_front
 * does the LZ4 decoding, and decompress_block calls it with room for the whole block. Nothing is
 * kept between calls except what a caller holds in its scratch buffer.
 */
#include "tessera/store/compressors.h"

#include <lz4.h>

#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "tessera/common/endian.h"
#include "tessera/core/check.h"

namespace tessera::store {

namespace {

// Shared by two checks: a length prefix that cannot be true, and a decode that yields fewer bytes
// than asked for.
constexpr std::string_view kNotCompletelyDecompressed = "doc store block not completely decompressed, data corruption";

}  // namespace

std::string_view compressor_name(Compressor compressor) noexcept {
  const auto id = static_cast<std::size_t>(compressor);
  // A value outside the table falls back to "none" instead of reading past the array.
  return id < std::size(kCompressorNames) ? kCompressorNames[id] : kCompressorNames[0];
}

std::optional<Compressor> compressor_from_name(std::string_view name) noexcept {
  for (std::size_t id = 0; id < std::size(kCompressorNames); ++id) {
    // The position in the table is the id, so the table's order must match the enum. The match is
    // exact: "LZ4" gives nothing.
    if (kCompressorNames[id] == name) return static_cast<Compressor>(id);
  }
  return std::nullopt;
}

Result<Compressor> compressor_from_id(std::uint8_t id) {
  if (id > 3) return std::unexpected(TesseraError::data_corruption(fmt::format("unknown compressor id {}", id)));
  return static_cast<Compressor>(id);
}

// For LZ4, raw must not lie inside scratch: growing scratch may move its bytes, and the output is
// written over them.
IoResult<std::span<const std::uint8_t>> compress_block_view(Compressor compressor, std::span<const std::uint8_t> raw,
                                                            std::vector<std::uint8_t>& scratch) {
  switch (compressor) {
    case Compressor::None:
      return raw;
    case Compressor::Lz4: {
      if (raw.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
        return std::unexpected(IoError::invalid_data(
            fmt::format("lz4 cannot compress a block of {} bytes (limit {})", raw.size(), LZ4_MAX_INPUT_SIZE)));
      }
      // Room for the worst case of the compressor plus the length prefix.
      const std::size_t capacity = 4 + raw.size() + raw.size() / 10 + 20;
      // For 1000 raw bytes the capacity is 1124, which leaves LZ4 1120 after the prefix, above its
      // worst case of 1019.
      if (scratch.size() < capacity) {
        scratch.clear();  // what it held is not needed: grown without copying it
        scratch.resize(capacity);
      }
      const int written = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                               reinterpret_cast<char*>(scratch.data() + 4), static_cast<int>(raw.size()),
                                               static_cast<int>(capacity - 4));
      if (written <= 0 && !raw.empty()) {
        return std::unexpected(IoError::invalid_data("lz4 block compression failed: output buffer too small"));
      }
      // The prefix holds the raw length, not the compressed one, because a raw LZ4 block does not
      // record how far it expands.
      common::store_u32_le(scratch.data(), static_cast<std::uint32_t>(raw.size()));
      return std::span<const std::uint8_t>(scratch.data(), 4 + static_cast<std::size_t>(written));
    }
    case Compressor::Brotli:
      return std::unexpected(IoError::other("brotli-compression-compression feature flag not activated"));
    case Compressor::Snappy:
      return std::unexpected(IoError::other("snappy-compression feature flag not activated"));
  }
  return std::unexpected(IoError::other("unknown compressor"));
}

IoResult<void> compress_block(Compressor compressor, std::span<const std::uint8_t> raw,
                              std::vector<std::uint8_t>& out) {
  auto view = compress_block_view(compressor, raw, out);
  if (!view) {
    out.clear();
    return std::unexpected(std::move(view.error()));
  }
  // The view lies either in out, which then only needs trimming from its worst-case size, or in
  // raw, which has to be copied.
  if (view->data() == out.data()) {
    out.resize(view->size());
  } else {
    out.assign(view->begin(), view->end());
  }
  return {};
}

Result<std::uint64_t> raw_block_len(Compressor compressor, std::span<const std::uint8_t> compressed) {
  switch (compressor) {
    case Compressor::None:
      return compressed.size();
    case Compressor::Lz4: {
      if (compressed.size() < 4) return std::unexpected(IoError(IoErrorKind::InvalidData, ""));
      // The prefix is read only once four bytes are known to be there.
      const std::uint64_t raw_len = common::load_u32_le(compressed.data());
      const std::size_t body_len = compressed.size() - 4;
      // Ten body bytes can expand to at most 10 * 255 + 16 = 2566 bytes, so a prefix of 2567 is
      // refused. The INT_MAX limits keep the later casts to int from changing a length.
      if (raw_len > lz4_max_decompressed_len(body_len) || raw_len > static_cast<std::uint64_t>(INT_MAX) ||
          body_len > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(TesseraError::data_corruption(std::string(kNotCompletelyDecompressed)));
      }
      return raw_len;
    }
    case Compressor::Brotli:
      return std::unexpected(IoError::other("brotli-compression feature flag not activated"));
    case Compressor::Snappy:
      return std::unexpected(IoError::other("snappy-compression feature flag not activated"));
  }
  return std::unexpected(IoError::other("unknown compressor"));
}

Result<void> lz4_decompress_front(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> out) {
  const std::uint64_t raw_len = TESSERA_TRY(raw_block_len(Compressor::Lz4, compressed));
  // Asking for too much is a caller's mistake, not bad data, so it is a check and not an error
  // result.
  TESSERA_CHECK(out.size() <= raw_len, "an LZ4 block's front asked for past the block's length");
  const auto body = compressed.subspan(4);
  const auto* src = reinterpret_cast<const char*>(body.data());
  auto* dst = reinterpret_cast<char*>(out.data());
  // The whole block is decoded strictly (the input must end where the block
  // does); a front stops where it is reached.
  const int want = static_cast<int>(out.size());
  // Partial decoding stops at the target and so does not look at the rest of the input; a front
  // that decodes says nothing about the bytes after it.
  const int produced = out.size() == raw_len ? LZ4_decompress_safe(src, dst, static_cast<int>(body.size()), want)
                                             : LZ4_decompress_safe_partial(src, dst, static_cast<int>(body.size()),
                                                                           want, want);
  // LZ4 reports malformed input as minus the position minus one, so -13 means byte 12.
  if (produced < 0) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("lz4 block decompression failed: malformed input near byte {}", -produced - 1)));
  }
  if (produced != want) return std::unexpected(IoError::invalid_data(std::string(kNotCompletelyDecompressed)));
  return {};
}

Result<void> decompress_block(Compressor compressor, std::span<const std::uint8_t> compressed,
                              std::vector<std::uint8_t>& out) {
  const std::uint64_t raw_len = TESSERA_TRY(raw_block_len(compressor, compressed));
  if (compressor == Compressor::None) {
    out.assign(compressed.begin(), compressed.end());
    return {};
  }
  // Only LZ4 gets here, since raw_block_len has already refused the other compressors. The length
  // is bounded by then, so a corrupt prefix cannot ask for more than the input could expand to.
  out.resize(raw_len);
  auto decoded = lz4_decompress_front(compressed, out);
  if (!decoded) out.clear();
  return decoded;
}

}  // namespace tessera::store
