/*
 * Parses the skip index into layers and answers lookups from them. open only cuts the bytes at the
 * stored ends; checkpoints are decoded later, by a LayerCursor during seek and checkpoints, or all
 * at once by sorted_blocks. seek follows byte ranges from the top layer down, while sorted_blocks
 * proves that a plain search over layer 0 would give the same answers.
 */
#include "tessera/store/skip_index.h"

#include <algorithm>

#include <fmt/format.h>

#include "tessera/common/vint.h"

namespace tessera::store {

std::optional<Checkpoint> LayerCursor::next() {
  Checkpoint c;
  // The loop moves on to another checkpoint block when the current one is used up. Dropping the
  // remaining bytes at the end or on a failure keeps a later call from starting a block there.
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
  // The ends count from the first byte after the list of ends, which is where the cursor now
  // stands.
  common::OwnedBytes data = bytes.slice(bytes.len() - cursor.size(), bytes.len());
  std::vector<common::OwnedBytes> layers;
  layers.reserve(ends.size());
  std::uint64_t start = 0;
  for (std::uint64_t end : ends) {
    // Each layer starts where the one before ended: ends 10 and 50 give 0..10 and 10..50. Equal
    // ends make an empty layer.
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
    // Cleared for each layer, so that a miss here does not return the checkpoint of the layer
    // above.
    found.reset();
    while (auto c = cursor.next()) {
      // Only the doc end is compared, so the result may start after doc; callers that subtract
      // doc_start must check it.
      if (c->doc_end > doc) {
        found = c;
        break;
      }
    }
    if (!found) return std::nullopt;
    // In an upper layer this is a range of the next layer's bytes. In layer 0 it is a range of the
    // store's blocks, so the loop ends and the checkpoint is returned.
    from = found->byte_start;
    to = found->byte_end;
  }
  return found;
}

namespace {

// Every checkpoint of `bytes`, when they decode whole and their doc ends never
// go down.
std::optional<std::vector<Checkpoint>> decode_sorted(std::span<const std::uint8_t> bytes) {
  std::vector<Checkpoint> all;
  std::vector<Checkpoint> block;
  while (!bytes.empty()) {
    if (!DecodeCheckpointBlock(bytes, block)) return std::nullopt;
    for (const Checkpoint& c : block) {
      // Equal doc ends are allowed; a bisection for the first end above a document still works
      // with them.
      if (!all.empty() && c.doc_end < all.back().doc_end) return std::nullopt;
      all.push_back(c);
    }
  }
  return all;
}

}  // namespace

std::optional<std::vector<Checkpoint>> SkipIndex::sorted_blocks() const {
  if (layers_.empty()) return std::vector<Checkpoint>();
  auto upper = decode_sorted(layers_.front().as_span());
  if (!upper) return std::nullopt;
  for (std::size_t k = 1; k < layers_.size(); ++k) {
    const std::span<const std::uint8_t> layer = layers_[k].as_span();
    auto lower = decode_sorted(layer);
    if (!lower || upper->empty()) return std::nullopt;
    // Walk the upper checkpoints' byte ranges through the lower layer, which
    // must be cut exactly at them.
    std::uint64_t byte = 0;
    std::size_t next = 0;
    for (const Checkpoint& u : *upper) {
      if (u.byte_start != byte || u.byte_end < u.byte_start || u.byte_end > layer.size()) return std::nullopt;
      std::span<const std::uint8_t> range = layer.subspan(u.byte_start, u.byte_end - u.byte_start);
      // The range is decoded on its own, as seek does, and compared with the same stretch of the
      // whole layer. An upper checkpoint that points into the middle of a block would otherwise go
      // unnoticed.
      auto covered = decode_sorted(range);
      if (!covered || covered->empty() || covered->back().doc_end != u.doc_end ||
          !std::equal(covered->begin(), covered->end(), lower->begin() + static_cast<std::ptrdiff_t>(next),
                      lower->begin() + static_cast<std::ptrdiff_t>(std::min(lower->size(), next + covered->size())))) {
        return std::nullopt;
      }
      next += covered->size();
      byte = u.byte_end;
    }
    // Bytes or checkpoints left over are ones that no upper checkpoint leads to, so seek could not
    // reach them.
    if (byte != layer.size() || next != lower->size()) return std::nullopt;
    upper = std::move(lower);
  }
  return upper;
}

LayerCursor SkipIndex::checkpoints() const {
  if (layers_.empty()) return LayerCursor();
  return LayerCursor(layers_.back().as_span());
}

}  // namespace tessera::store
