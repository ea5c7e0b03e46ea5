// Builds the layered skip index of a document store as blocks are written.
//
// Layer 0 gets one checkpoint per store block. Every 8 checkpoints of a layer
// are serialised as one checkpoint block into that layer's bytes, and one
// checkpoint for the whole serialised block is carried into the next layer
// (its byte range is where the block sits in the lower layer's bytes).
//
// On disk (see skip_index.h for the reader):
//
//   +------+------------+-----+------------+-----------+-----+---------+
//   | VInt | VInt end 1 | ... | VInt end L | top layer | ... | layer 0 |
//   |  L   |            |     |            |   bytes   |     |  bytes  |
//   +------+------------+-----+------------+-----------+-----+---------+
//
// The ends are running sums of the layer lengths in the order written (top
// layer first). No layers at all is the single byte 80.
#pragma once

#include <cstdint>
#include <vector>

#include "tessera/store/checkpoint.h"

namespace tessera::store {

class SkipIndexBuilder {
 public:
  // Checkpoints of one layer waiting to be serialised.
  static constexpr std::size_t kCheckpointPeriod = 8;

  // Registers the checkpoint of the next store block. It must follow the
  // previous one (a broken invariant stops the program).
  void insert(const Checkpoint& checkpoint);

  // Serialises what is pending and appends the whole skip index to `out`.
  // Leaves the builder empty.
  void write(std::vector<std::uint8_t>& out);

  std::size_t num_layers() const { return layers_.size(); }

 private:
  struct LayerBuilder {
    std::vector<std::uint8_t> buffer;  // serialised checkpoint blocks
    std::vector<Checkpoint> block;     // pending checkpoints
  };

  static void push(LayerBuilder& layer, const Checkpoint& checkpoint);
  // Serialises the pending checkpoints into the layer's bytes; returns the
  // checkpoint that covers the block in the layer above.
  static Checkpoint flush_block(LayerBuilder& layer);

  std::vector<LayerBuilder> layers_;  // layer 0 first
};

}  // namespace tessera::store
