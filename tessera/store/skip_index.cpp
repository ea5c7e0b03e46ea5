#include "tessera/store/skip_index.h"

#include <fmt/format.h>

#include "tessera/common/vint.h"

namespace tessera::store {

std::optional<Checkpoint> LayerCursor::next() {
  Checkpoint c;
  while (!block_.next(remaining_, c)) {
    if (block_.failed() || remaining_.empty() || !block_.start(remaining_)) {
      remaining_ = {};
      return std::nullopt;
    }
  }
  return c;
}

Result<SkipIndex> SkipIndex::open(common::OwnedBytes bytes) {
  auto corrupted = [](std::string what) {
    return std::unexpected(TesseraError::data_corruption(fmt::format("doc store skip index: {}", what)));
  };
  std::span<const std::uint8_t> cursor = bytes.as_span();
  auto num_layers = common::vint_read(cursor);
  if (!num_layers) return corrupted("the number of layers does not decode");
  // Each end offset takes at least one byte.
  if (*num_layers > cursor.size()) return corrupted(fmt::format("{} layers cannot fit", *num_layers));
  std::vector<std::uint64_t> ends;
  ends.reserve(*num_layers);
  for (std::uint64_t i = 0; i < *num_layers; ++i) {
    auto end = common::vint_read(cursor);
    if (!end) return corrupted("a layer offset does not decode");
    ends.push_back(*end);
  }
  common::OwnedBytes data = bytes.slice(bytes.len() - cursor.size(), bytes.len());
  std::vector<common::OwnedBytes> layers;
  layers.reserve(ends.size());
  std::uint64_t start = 0;
  for (std::uint64_t end : ends) {
    if (end < start || end > data.len()) {
      return corrupted(fmt::format("layer range {}..{} outside its {} bytes", start, end, data.len()));
    }
    layers.push_back(data.slice(start, end));
    start = end;
  }
  return SkipIndex(std::move(layers));
}

std::optional<Checkpoint> SkipIndex::seek(std::uint32_t doc) const {
  if (layers_.empty()) return std::nullopt;
  std::uint64_t from = 0;
  std::uint64_t to = layers_.front().len();
  std::optional<Checkpoint> found;
  for (const common::OwnedBytes& layer : layers_) {
    // A range taken from the layer above must lie inside this layer.
    if (from > to || to > layer.len()) return std::nullopt;
    LayerCursor cursor(layer.as_span().subspan(from, to - from));
    found.reset();
    while (auto c = cursor.next()) {
      if (c->doc_end > doc) {
        found = c;
        break;
      }
    }
    if (!found) return std::nullopt;
    from = found->byte_start;
    to = found->byte_end;
  }
  return found;
}

LayerCursor SkipIndex::checkpoints() const {
  if (layers_.empty()) return LayerCursor();
  return LayerCursor(layers_.back().as_span());
}

}  // namespace tessera::store
