#include "tessera/index/doc_store_compressor.h"

#include <fmt/format.h>

#include "tessera/common/endian.h"

namespace tessera::index {

IoResult<DocStoreCompressor> read_doc_store_compressor(std::span<const std::uint8_t> store_body) {
  if (store_body.size() < kDocStoreTrailerLen) {
    return std::unexpected(IoError(
        IoErrorKind::UnexpectedEof,
        fmt::format("File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len={}).", store_body.size())));
  }
  const std::size_t start = store_body.size() - kDocStoreTrailerLen;
  const std::uint8_t* trailer = store_body.data() + start;
  const std::uint8_t id = trailer[8];
  if (id > 3) return std::unexpected(IoError::invalid_data(fmt::format("unknown compressor id {}", id)));
  return DocStoreCompressor{common::load_u64_le(trailer), static_cast<Compressor>(id), store_body.first(start)};
}

}  // namespace tessera::index
