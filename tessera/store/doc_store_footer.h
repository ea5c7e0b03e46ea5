// The 24 bytes that end the body of a ".store" file:
//
//   +------------------------+---------------+----------------------+
//   | skip index offset      | compressor id | reserved             |
//   | u64 LE (bytes 0..7)    | u8 (byte 8)   | 15 zero bytes (9..23)|
//   +------------------------+---------------+----------------------+
//
// The offset is where the skip index starts, which is also the total length of
// the compressed blocks before it. The reserved bytes are written as zeros and
// ignored when read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/store/compressors.h"

namespace tessera::store {

struct DocStoreFooter {
  static constexpr std::size_t kSizeInBytes = 24;

  std::uint64_t offset = 0;
  Compressor compressor = Compressor::None;

  void EncodeTo(std::vector<std::uint8_t>& out) const;
  // `bytes` must be exactly kSizeInBytes long. An unknown compressor id is
  // DataCorruption "unknown compressor id N".
  static Result<DocStoreFooter> DecodeFrom(std::span<const std::uint8_t> bytes);

  // Where the footer of a store body of `body_len` bytes starts. A shorter
  // body is UnexpectedEof "File corrupted. The file is smaller than
  // Footer::SIZE_IN_BYTES (len=N).".
  static IoResult<std::uint64_t> StartIn(std::uint64_t body_len);
  // The footer that ends `body` (errors as StartIn and DecodeFrom).
  static Result<DocStoreFooter> ReadFrom(std::span<const std::uint8_t> body);
};

}  // namespace tessera::store
