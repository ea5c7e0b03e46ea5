// The compressor a document-store file was written with, read from the store
// footer that ends its body (the part before the generic file footer; layout
// and decoder in tessera/store/doc_store_footer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tessera/core/error.h"
#include "tessera/store/compressors.h"

namespace tessera::index {

struct DocStoreCompressor {
  std::uint64_t offset = 0;            // where the data blocks end and the skip index starts
  store::Compressor compressor = store::Compressor::None;
  std::span<const std::uint8_t> body;  // the store body without its trailer
};

// UnexpectedEof "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES
// (len=N)." for a body shorter than the trailer; InvalidData "unknown compressor id
// N" for an id above 3.
IoResult<DocStoreCompressor> read_doc_store_compressor(std::span<const std::uint8_t> store_body);

}  // namespace tessera::index
