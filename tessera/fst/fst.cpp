/*
 * Accepts a buffer as a transducer once its size, version and root address pass, then answers
 * lookups from it. A lookup starts at the root address kept by `open` and goes down one node per
 * key byte, adding the outputs on the way. Absence is an empty optional, while a node that cannot
 * be decoded is an error, so callers must tell the two apart.
 */
#include "tessera/fst/fst.h"

#include "tessera/fst/bytes.h"
#include "tessera/fst/stream.h"

namespace tessera::fst {

FstResult<Fst> Fst::open(common::OwnedBytes bytes) {
  const std::uint64_t size = bytes.size();
  // Has to come first: from 32 bytes on, the reads at offsets 0 and 8 and at size - 16 and size -
  // 8 stay inside the buffer.
  if (size < kHeaderSize + kTrailerSize) return std::unexpected(FstError(RawFstError::format(size)));
  const std::uint64_t version = get_u64_le(bytes.data());
  if (version != 1 && version != 2) {
    return std::unexpected(FstError(RawFstError::version(kVersion, version)));
  }
  const std::uint64_t root_addr = get_u64_le(bytes.data() + size - 8);
  if (root_addr == kEmptyAddress && size != kHeaderSize + kTrailerSize) {
    return std::unexpected(FstError(RawFstError::format(size)));
  }
  Fst fst;
  fst.version_ = version;
  fst.type_ = get_u64_le(bytes.data() + 8);
  fst.len_ = get_u64_le(bytes.data() + size - 16);
  // Moved only after the last read through `bytes`.
  fst.bytes_ = std::move(bytes);
  fst.root_addr_ = root_addr;
  return fst;
}

FstResult<Fst> Fst::open(std::vector<std::uint8_t> bytes) {
  return open(common::OwnedBytes(std::move(bytes)));
}

FstResult<std::optional<std::uint64_t>> Fst::get(std::span<const std::uint8_t> key) const {
  // The address of the node the key's bytes so far lead to; it is decoded only
  // when the next byte needs more than one_transition tells, or at the key's end.
  std::uint64_t addr = root_addr_;
  std::uint64_t out = 0;
  Node node;
  for (const std::uint8_t b : key) {
    Transition one;
    if (Node::one_transition(bytes(), addr, one)) [[likely]] {
      if (one.inp != b) return std::optional<std::uint64_t>();
      out += one.out;
      addr = one.addr;
      continue;
    }
    if (!node_into(node, addr)) return std::unexpected(FstError(RawFstError::corrupt_node(addr)));
    const auto i = node.find_input(b);
    if (!i) return std::optional<std::uint64_t>();
    const Transition t = node.transition(*i);
    out += t.out;
    addr = t.addr;
  }
  if (!node_into(node, addr)) return std::unexpected(FstError(RawFstError::corrupt_node(addr)));
  if (!node.is_final()) return std::optional<std::uint64_t>();
  // Transition outputs 5 and 2 with a final output of 1 give 8.
  return std::optional<std::uint64_t>(out + node.final_output());
}

// The empty key takes no transition, so the root's final output is its whole output.
FstResult<std::optional<std::uint64_t>> Fst::empty_final_output() const {
  auto node = root();
  if (!node) return std::unexpected(std::move(node.error()));
  if (!node->is_final()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(node->final_output());
}

FstStreamBuilder Fst::range() const { return FstStreamBuilder(*this); }

FstResult<FstStream> Fst::stream() const { return range().into_stream(); }

}  // namespace tessera::fst
