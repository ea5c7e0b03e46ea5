/*
 * Checks the generated asset table once, then answers lookups from it by binary search and Brotli
 * decoding. The constructor establishes what the other methods rely on without rechecking:
 * ascending keys, stream indexes in range, and streams that lie inside the data. get goes through
 * find and decodes the stream it names into a fresh buffer, so calls share only the constant
 * table.
 */
#include "context/assets/embedded_assets.h"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "tessera/core/check.h"

namespace trovia::context {

namespace {

// Brotli is fed and drained through windows of this size.
constexpr std::size_t WINDOW = 4096;

}  // namespace

EmbeddedAssets::EmbeddedAssets(const AssetTable& table) : table_(table) {
  for (std::size_t i = 0; i < table_.entries.size(); ++i) {
    const AssetEntry& entry = table_.entries[i];
    // Strict "<" refuses a repeated key as well as a misplaced one; the binary search in find
    // depends on this order.
    TESSERA_CHECK(i == 0 || table_.entries[i - 1].key < entry.key, "asset keys are not sorted and unique");
    TESSERA_CHECK(entry.stream < table_.streams.size(), "asset entry names a missing stream");
  }
  for (const AssetStream& stream : table_.streams) {
    // The size is compared with what remains after the offset, so offset + compressed_size is
    // never formed and cannot wrap in 32 bits. With 100 bytes of data, offset 90 passes with size
    // 10 and fails with size 11.
    TESSERA_CHECK(stream.offset <= table_.data.size() && stream.compressed_size <= table_.data.size() - stream.offset,
                  "asset stream lies outside the asset data");
  }
}

const EmbeddedAssets& EmbeddedAssets::built_in() {
  // Constructed, and so checked, on the first call; the language makes that initialisation safe
  // when threads race to it.
  static const EmbeddedAssets assets(embedded_asset_table());
  return assets;
}

const AssetStream* EmbeddedAssets::find(std::string_view key) const {
  const auto it = std::lower_bound(table_.entries.begin(), table_.entries.end(), key,
                                   [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  // lower_bound gives the first key not less than the wanted one, which may be a different key or
  // the end.
  if (it == table_.entries.end() || it->key != key) return nullptr;
  return &table_.streams[it->stream];
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const AssetStream* stream = find(key);
  if (stream == nullptr) return std::nullopt;
  const std::span<const std::uint8_t> input = table_.data.subspan(stream->offset, stream->compressed_size);

  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  TESSERA_CHECK(state != nullptr, "out of memory creating a Brotli decoder");
  std::vector<std::uint8_t> out;
  out.reserve(stream->compressed_size);
  std::array<std::uint8_t, WINDOW> window;
  std::size_t consumed = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    const std::size_t chunk = std::min(WINDOW, input.size() - consumed);
    const std::uint8_t* next_in = input.data() + consumed;
    std::size_t avail_in = chunk;
    std::uint8_t* next_out = window.data();
    std::size_t avail_out = window.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder may leave input unread when the window fills, so only what it took is counted
    // and the rest is offered again on the next pass.
    consumed += chunk - avail_in;
    out.insert(out.end(), window.data(), next_out);
    // A stream that would grow past its stored size is damaged; stop before buffering more.
    if (out.size() > stream->plain_size) break;
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
    // A truncated stream wants input that does not exist; without this exit the loop would never
    // end. A full output window just goes round again.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && consumed == input.size()) break;
  }
  BrotliDecoderDestroyInstance(state);
  // Success alone is not enough: bytes left over after the end of the stream, or a file of the
  // wrong length, are refused too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || consumed != input.size() || out.size() != stream->plain_size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace trovia::context
