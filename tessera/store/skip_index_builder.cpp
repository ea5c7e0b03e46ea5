/*
 * Collects checkpoints in layers and serialises them in groups, each full group adding one
 * checkpoint to the layer above. insert carries full groups upwards as they arrive; write flushes
 * the partly filled ones from the bottom up, then emits the layers top first.
 */
#include "tessera/store/skip_index_builder.h"

#include <optional>

#include "tessera/common/vint.h"
#include "tessera/core/poison_lock.h"

namespace tessera::store {

void SkipIndexBuilder::push(LayerBuilder& layer, const Checkpoint& checkpoint) {
  if (!layer.block.empty() && !checkpoint.follows(layer.block.back())) {
    core::abort_with("assertion failed: checkpoint.follows(prev_checkpoint)");
  }
  layer.block.push_back(checkpoint);
}

Checkpoint SkipIndexBuilder::flush_block(LayerBuilder& layer) {
  Checkpoint carry;
  carry.doc_start = layer.block.front().doc_start;
  carry.doc_end = layer.block.back().doc_end;
  // The buffer size before and after encoding gives the group's byte range, so the order of these
  // lines matters.
  carry.byte_start = layer.buffer.size();
  EncodeCheckpointBlock(layer.block, layer.buffer);
  carry.byte_end = layer.buffer.size();
  layer.block.clear();
  return carry;
}

void SkipIndexBuilder::insert(const Checkpoint& checkpoint) {
  Checkpoint carry = checkpoint;
  // The 8th checkpoint fills layer 0 and opens layer 1; the 64th fills both and opens layer 2.
  for (std::size_t level = 0;; ++level) {
    if (level == layers_.size()) {
      layers_.emplace_back();
      layers_.back().block.reserve(2 * kCheckpointPeriod);
    }
    LayerBuilder& layer = layers_[level];
    push(layer, carry);
    if (layer.block.size() < kCheckpointPeriod) return;
    carry = flush_block(layer);
  }
}

void SkipIndexBuilder::write(std::vector<std::uint8_t>& out) {
  std::optional<Checkpoint> carry;
  // Layer 0 comes first because flushing a layer may add a checkpoint to the next. The top layer's
  // own carry is dropped, as its single group needs no index.
  for (LayerBuilder& layer : layers_) {
    if (carry) push(layer, *carry);
    if (layer.block.empty()) {
      carry.reset();
    } else {
      carry = flush_block(layer);
    }
  }
  common::vint_append(layers_.size(), out);
  std::uint64_t end = 0;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    // A top layer of 10 bytes above a layer 0 of 40 gives the ends 10 and 50.
    end += it->buffer.size();
    common::vint_append(end, out);
  }
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    out.insert(out.end(), it->buffer.begin(), it->buffer.end());
  }
  layers_.clear();
}

}  // namespace tessera::store
