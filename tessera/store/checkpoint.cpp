#include "tessera/store/checkpoint.h"

#include <limits>

#include "tessera/common/vint.h"

namespace tessera::store {

void EncodeCheckpointBlock(std::span<const Checkpoint> checkpoints, std::vector<std::uint8_t>& out) {
  common::vint_append(checkpoints.size(), out);
  if (checkpoints.empty()) return;
  common::vint_append(checkpoints.front().doc_start, out);
  common::vint_append(checkpoints.front().byte_start, out);
  for (const Checkpoint& c : checkpoints) {
    common::vint_append(c.doc_end - c.doc_start, out);
    common::vint_append(c.byte_end - c.byte_start, out);
  }
}

bool DecodeCheckpointBlock(std::span<const std::uint8_t>& input, std::vector<Checkpoint>& out) {
  out.clear();
  auto n = common::vint_read(input);
  if (!n) return false;
  if (*n == 0) return true;
  // Every checkpoint takes at least two bytes: a count this large cannot be real.
  if (*n > input.size() / 2) return false;
  auto doc = common::vint_read(input);
  if (!doc) return false;
  auto byte = common::vint_read(input);
  if (!byte) return false;
  std::uint64_t doc_pos = *doc;
  std::uint64_t byte_pos = *byte;
  if (doc_pos > std::numeric_limits<std::uint32_t>::max()) return false;
  out.reserve(*n);
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto num_docs = common::vint_read(input);
    if (!num_docs) return false;
    auto num_bytes = common::vint_read(input);
    if (!num_bytes) return false;
    if (*num_docs > std::numeric_limits<std::uint32_t>::max() - doc_pos) return false;
    if (*num_bytes > std::numeric_limits<std::uint64_t>::max() - byte_pos) return false;
    Checkpoint c;
    c.doc_start = static_cast<std::uint32_t>(doc_pos);
    c.byte_start = byte_pos;
    doc_pos += *num_docs;
    byte_pos += *num_bytes;
    c.doc_end = static_cast<std::uint32_t>(doc_pos);
    c.byte_end = byte_pos;
    out.push_back(c);
  }
  return true;
}

}  // namespace tessera::store
