/*
 * Names the codecs and moves a column's buffered bytes to its sink.
 */
#include "tessera/fastfield/codec.h"

namespace tessera::fastfield {

std::string_view codec_name(FastFieldCodecType type) noexcept {
  switch (type) {
    case FastFieldCodecType::Bitpacked: return "Bitpacked";
    case FastFieldCodecType::LinearInterpol: return "LinearInterpol";
    case FastFieldCodecType::MultiLinearInterpol: return "MultiLinearInterpol";
  }
  return "";
}

IoResult<void> ColumnOutput::flush() {
  if (buffer_.empty()) return {};
  TESSERA_TRY_VOID(sink_->write_all(std::span<const std::uint8_t>(buffer_)));
  // Reached only after a successful write; counting and clearing together keep written() from
  // counting the same bytes twice.
  flushed_ += buffer_.size();
  buffer_.clear();
  return {};
}

}  // namespace tessera::fastfield
