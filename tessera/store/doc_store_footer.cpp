/*
 * Encodes the footer that closes a store body, and finds and decodes it again. ReadFrom joins the
 * two reading steps: StartIn counts back from the end of the body, and DecodeFrom parses the bytes
 * from there.
 */
#include "tessera/store/doc_store_footer.h"

#include <fmt/format.h>

#include "tessera/common/endian.h"

namespace tessera::store {

void DocStoreFooter::EncodeTo(std::vector<std::uint8_t>& out) const {
  common::append_le<std::uint64_t>(out, offset);
  out.push_back(static_cast<std::uint8_t>(compressor));
  // The offset and the id take 9 bytes, so 15 zeros complete the 24.
  out.insert(out.end(), kSizeInBytes - 9, 0);
}

namespace {

IoError too_short(std::uint64_t len) {
  return IoError(IoErrorKind::UnexpectedEof,
                 fmt::format("File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len={}).", len));
}

}  // namespace

IoResult<std::uint64_t> DocStoreFooter::StartIn(std::uint64_t body_len) {
  // Checked first because the unsigned subtraction would wrap for a short body; 100 bytes give a
  // start of 76.
  if (body_len < kSizeInBytes) return std::unexpected(too_short(body_len));
  return body_len - kSizeInBytes;
}

Result<DocStoreFooter> DocStoreFooter::ReadFrom(std::span<const std::uint8_t> body) {
  const std::uint64_t start = TESSERA_TRY(StartIn(body.size()));
  return DecodeFrom(body.subspan(static_cast<std::size_t>(start)));
}

Result<DocStoreFooter> DocStoreFooter::DecodeFrom(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kSizeInBytes) return std::unexpected(too_short(bytes.size()));
  DocStoreFooter footer;
  footer.offset = common::load_u64_le(bytes.data());
  footer.compressor = TESSERA_TRY(compressor_from_id(bytes[8]));
  return footer;
}

}  // namespace tessera::store
