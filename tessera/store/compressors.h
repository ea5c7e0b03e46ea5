// Block compression of the document store.
//
// Each store block is compressed on its own. The id is what the store footer
// records; the name is the index setting `docstore_compression`.
//
//   id 0 "none"    the raw block unchanged
//   id 1 "lz4"     +----------------------+------------------------------------+
//                  | raw length (u32 LE)  | raw block as one LZ4 block (no     |
//                  |                      | frame, no dictionary)              |
//                  +----------------------+------------------------------------+
//   id 2 "brotli"  not built: refused when writing and when reading
//   id 3 "snappy"  not built: refused when writing and when reading
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessera/core/error.h"

namespace tessera::store {

enum class Compressor : std::uint8_t { None = 0, Lz4 = 1, Brotli = 2, Snappy = 3 };

// The names of the compressors in the order of their ids, as settings write them.
inline constexpr std::string_view kCompressorNames[] = {"none", "lz4", "brotli", "snappy"};

// "none", "lz4", "brotli", "snappy".
std::string_view compressor_name(Compressor compressor) noexcept;
// The compressor of a `docstore_compression` setting; nothing for other names.
std::optional<Compressor> compressor_from_name(std::string_view name) noexcept;
// The compressor of a footer id; DataCorruption "unknown compressor id N" above 3.
Result<Compressor> compressor_from_id(std::uint8_t id);

// Replaces `out` with the on-disk form of the raw block `raw`.
// LZ4 failures are InvalidData errors with liblz4's own account; brotli and
// snappy are refused ("...feature flag not activated").
IoResult<void> compress_block(Compressor compressor, std::span<const std::uint8_t> raw,
                              std::vector<std::uint8_t>& out);
// The same on-disk form as a view, for a writer that compresses block after
// block: `raw` itself for "none"; otherwise the front of `scratch`, which only
// ever grows (to the compressor's worst case), so that no block pays for
// zero-filling the room it is compressed into. The view holds until `raw` or
// `scratch` changes. Fails as compress_block does.
IoResult<std::span<const std::uint8_t>> compress_block_view(Compressor compressor, std::span<const std::uint8_t> raw,
                                                            std::vector<std::uint8_t>& scratch);

// Replaces `out` with the raw block of the on-disk block `compressed`. Fails
// rather than produce a partial block. The LZ4 length prefix is not trusted:
// a length beyond what LZ4 can expand the compressed bytes to is reported as
// DataCorruption before anything is allocated.
Result<void> decompress_block(Compressor compressor, std::span<const std::uint8_t> compressed,
                              std::vector<std::uint8_t>& out);

// The length of the raw block that the on-disk block `compressed` holds: its
// own length for "none", the length prefix for "lz4", refused as
// decompress_block refuses it (before anything is decoded or allocated).
Result<std::uint64_t> raw_block_len(Compressor compressor, std::span<const std::uint8_t> compressed);

// Decodes the front of the LZ4 on-disk block `compressed` into `out`, which
// is at most as long as raw_block_len says: its first out.size() bytes,
// decoding stopping there, or, when `out` is as long as the block, the whole
// block, checked as decompress_block checks it. Fewer bytes in the block than
// `out` holds is InvalidData "doc store block not completely decompressed,
// data corruption".
Result<void> lz4_decompress_front(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> out);

// The largest raw block LZ4 can produce from `compressed_len` bytes. Every
// sequence needs a token and a two-byte offset, and every further length byte
// adds at most 255 output bytes, so the output never exceeds 255 bytes per
// input byte (plus the short literal run of the final sequence).
constexpr std::uint64_t lz4_max_decompressed_len(std::uint64_t compressed_len) {
  return compressed_len * 255 + 16;
}

}  // namespace tessera::store
