#include "tessera/store/doc_store_footer.h"

#include <fmt/format.h>

#include "tessera/common/endian.h"

namespace tessera::store {

void DocStoreFooter::EncodeTo(std::vector<std::uint8_t>& out) const {
  common::append_le<std::uint64_t>(out, offset);
  out.push_back(static_cast<std::uint8_t>(compressor));
  out.insert(out.end(), kSizeInBytes - 9, 0);
}

Result<DocStoreFooter> DocStoreFooter::DecodeFrom(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kSizeInBytes) {
    return std::unexpected(IoError(IoErrorKind::UnexpectedEof,
                                   fmt::format("File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len={}).",
                                               bytes.size())));
  }
  DocStoreFooter footer;
  footer.offset = common::load_u64_le(bytes.data());
  footer.compressor = TESSERA_TRY(compressor_from_id(bytes[8]));
  return footer;
}

}  // namespace tessera::store
