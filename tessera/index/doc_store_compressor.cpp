#include "tessera/index/doc_store_compressor.h"

#include "tessera/store/doc_store_footer.h"

namespace tessera::index {

IoResult<DocStoreCompressor> read_doc_store_compressor(std::span<const std::uint8_t> store_body) {
  auto footer = store::DocStoreFooter::ReadFrom(store_body);
  if (!footer) {
    // The store reader refuses an unknown compressor id as corrupted data;
    // read from here it is an I/O error of invalid data with the same text.
    const TesseraError& e = footer.error();
    if (const IoError* io = e.io_error()) return std::unexpected(*io);
    return std::unexpected(IoError::invalid_data(e.data_corruption() ? e.data_corruption()->comment : e.message()));
  }
  return DocStoreCompressor{footer->offset, footer->compressor,
                            store_body.first(store_body.size() - store::DocStoreFooter::kSizeInBytes)};
}

}  // namespace tessera::index
