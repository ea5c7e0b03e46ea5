// An opened transducer: a sorted set of byte-string keys, each mapped to a u64.
//
//   offset 0       u64 version (2; 1 is read too, without index tables)
//   offset 8       u64 type word (stored, not checked)
//   offset 16      node area: every node after the nodes it points to, root last
//   offset L - 16  u64 number of keys
//   offset L - 8   u64 root address (0: the empty final node; only when L = 32)
//
// All integers little-endian; no padding, no checksum. See node.h for the nodes.
// The node area is not examined when the transducer is opened; every read checks
// the offsets it uses, so corrupt bytes come back as CorruptNode errors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tessera/common/owned_bytes.h"
#include "tessera/fst/fst_error.h"
#include "tessera/fst/node.h"

namespace tessera::fst {

class FstStreamBuilder;
class FstStream;

class Fst {
 public:
  // Checks the header and trailer of `bytes`, which the transducer and everything
  // made from it keep alive.
  static FstResult<Fst> open(common::OwnedBytes bytes);
  static FstResult<Fst> open(std::vector<std::uint8_t> bytes);

  std::uint64_t version() const { return version_; }
  std::uint64_t type() const { return type_; }
  // Number of keys, as the trailer states it.
  std::uint64_t len() const { return len_; }
  std::uint64_t root_addr() const { return root_addr_; }
  std::span<const std::uint8_t> bytes() const { return bytes_.as_span(); }

  FstResult<Node> node(std::uint64_t addr) const { return Node::decode(bytes(), version_, addr); }
  FstResult<Node> root() const { return node(root_addr_); }
  bool node_into(Node& out, std::uint64_t addr) const { return Node::decode_into(out, bytes(), version_, addr); }

  // The output of `key`, or none when the key is not in the set.
  FstResult<std::optional<std::uint64_t>> get(std::span<const std::uint8_t> key) const;

  // The output of the empty key when the root is final.
  FstResult<std::optional<std::uint64_t>> empty_final_output() const;

  // A stream over every key in order; `range()` narrows it.
  FstStreamBuilder range() const;
  FstResult<FstStream> stream() const;

 private:
  Fst() = default;

  common::OwnedBytes bytes_;
  std::uint64_t version_ = 0;
  std::uint64_t type_ = 0;
  std::uint64_t len_ = 0;
  std::uint64_t root_addr_ = 0;
};

}  // namespace tessera::fst
