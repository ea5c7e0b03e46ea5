// Reads the layered skip index that SkipIndexBuilder writes (layout there).
//
// Layer 0 holds one checkpoint per store block; a checkpoint of layer k + 1
// addresses one checkpoint block inside layer k's bytes. Seeking a document
// walks from the top layer down, decoding one range of at most 8 checkpoints
// per layer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"
#include "tessera/store/checkpoint.h"

namespace tessera::store {

// The checkpoints of a byte range of one layer, in order. Bytes that do not
// decode end the iteration.
class LayerCursor {
 public:
  LayerCursor() = default;
  explicit LayerCursor(std::span<const std::uint8_t> bytes) : remaining_(bytes) {}

  // The next checkpoint, or nothing at the end.
  std::optional<Checkpoint> next();

 private:
  std::span<const std::uint8_t> remaining_;
  CheckpointBlockReader block_;  // the block being read, checkpoint by checkpoint
};

class SkipIndex {
 public:
  SkipIndex() = default;

  // Splits the skip index into its layers. Offsets that do not decode, that
  // go backwards or that point past the bytes are DataCorruption.
  static Result<SkipIndex> open(common::OwnedBytes bytes);

  // The layer-0 checkpoint of the block holding `doc`, or nothing.
  std::optional<Checkpoint> seek(std::uint32_t doc) const;

  // The checkpoints of layer 0 (one per store block), in order.
  LayerCursor checkpoints() const;

  // All of layer 0 when the layers fit together as the builder writes them:
  // every layer decodes whole, its doc ends never go down, and the checkpoints
  // of each upper layer cover the layer below in order, each ending at the doc
  // end of the last checkpoint it covers. Then seek(doc) is the first of them
  // whose doc end is above doc, which a bisection finds. Nothing otherwise.
  std::optional<std::vector<Checkpoint>> sorted_blocks() const;

  std::size_t num_layers() const { return layers_.size(); }

 private:
  explicit SkipIndex(std::vector<common::OwnedBytes> layers) : layers_(std::move(layers)) {}

  std::vector<common::OwnedBytes> layers_;  // the highest layer first, layer 0 last
};

}  // namespace tessera::store
