// Transducer nodes: how the builder writes one and how a reader decodes one in
// place, straight from the transducer bytes.
//
// A node is laid out backwards: its address is the offset of its last byte, the
// state byte, and every other field lies below it. Targets are stored as deltas
// from the node's start (its lowest byte): target T as start - T, the empty final
// node (address 0) as 0. Packed fields are 1..8 byte little-endian integers.
//
//   one transition, next (state 11cccccc), target = start - 1, output 0, not final
//     [input?] [state]
//   one transition (state 10cccccc), not final
//     [output: osize] [delta: tsize] [sizes] [input?] [state]
//   any transitions (state 0fnnnnnn; f = final), n transitions, stored from
//   transition n-1 (lowest) to transition 0 (highest)
//     [final output: osize, when final] [outputs: n x osize] [deltas: n x tsize]
//     [inputs: n] [index: 256, when n > 32 and version >= 2]
//     [sizes] [count?] [state]
//
// cccccc is the common-input code of the input (0: the input byte is stored);
// nnnnnn the transition count when 1..63 (0: a count byte follows, 1 meaning 256);
// sizes holds tsize in the high nibble and osize in the low nibble. The index
// table maps an input byte to its transition number (255: none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessera/fst/fst_error.h"

namespace tessera::fst {

// Address 0 is the empty final node (final, output 0, no transitions); it takes
// no bytes. Address 1 is "no address" inside the builder and never stored.
inline constexpr std::uint64_t kEmptyAddress = 0;
inline constexpr std::uint64_t kNoAddress = 1;

// The version this code writes; version 1 is read too.
inline constexpr std::uint64_t kVersion = 2;

// Header (version, type word) and trailer (number of keys, root address).
inline constexpr std::uint64_t kHeaderSize = 16;
inline constexpr std::uint64_t kTrailerSize = 16;

struct Transition {
  std::uint8_t inp = 0;
  std::uint64_t out = 0;
  std::uint64_t addr = 0;
  friend bool operator==(const Transition&, const Transition&) = default;
};

// A node as the builder holds it before it is written.
struct PendingNode {
  std::vector<Transition> trans;  // increasing `inp`, at most 256
  bool is_final = false;
  std::uint64_t final_output = 0;

  void clear() {
    trans.clear();
    is_final = false;
    final_output = 0;
  }
};

// Appends the encoding of `node` to `out`. `start` is the offset the node's first
// byte will have in the transducer, `last_addr` the address of the node written
// most recently (kNoAddress before any). The empty final node writes nothing.
void encode_node(std::vector<std::uint8_t>& out, std::uint64_t start, const PendingNode& node,
                 std::uint64_t last_addr);

// The common-input code (1..63) of a byte, or 0.
std::uint8_t common_input_code(std::uint8_t b);

enum class NodeKind : std::uint8_t { EmptyFinal, OneTransNext, OneTrans, AnyTrans };

// A decoded view of one node; it points into the transducer bytes, which must
// outlive it. Every offset it reads was checked by `decode`.
class Node {
 public:
  // Decodes the node at `addr` in `data` (the whole transducer, header and
  // trailer included). Fails with CorruptNode when any of the node's bytes would
  // lie outside the node area or a packed size exceeds 8.
  static FstResult<Node> decode(std::span<const std::uint8_t> data, std::uint64_t version,
                                std::uint64_t addr);
  // The same into `node`, for the hot loops: false where decode fails.
  static bool decode_into(Node& node, std::span<const std::uint8_t> data, std::uint64_t version,
                          std::uint64_t addr);

  std::uint64_t addr() const { return addr_; }
  std::uint64_t start() const { return start_; }
  NodeKind kind() const { return kind_; }
  bool is_final() const { return is_final_; }
  std::uint64_t final_output() const { return final_output_; }
  std::size_t ntrans() const { return ntrans_; }

  // Transition i (i < ntrans()). A target that would lie below the start of the
  // transducer comes back as an address that `decode` refuses.
  std::uint8_t input(std::size_t i) const;
  Transition transition(std::size_t i) const;

  // The number of the transition on byte b, if any.
  std::optional<std::size_t> find_input(std::uint8_t b) const;

  // The number of the first transition whose input is above b, or ntrans().
  std::size_t first_input_above(std::uint8_t b) const;

 private:
  std::uint64_t target_from_delta(std::uint64_t delta) const;

  const std::uint8_t* data_ = nullptr;
  std::uint64_t addr_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;  // any transitions: one past the highest input byte
  std::uint64_t final_output_ = 0;
  std::uint64_t one_out_ = 0;     // one-transition kinds
  std::uint64_t one_target_ = 0;  // one-transition kinds
  std::uint32_t ntrans_ = 0;
  NodeKind kind_ = NodeKind::EmptyFinal;
  std::uint8_t one_inp_ = 0;
  std::uint8_t tsize_ = 0;
  std::uint8_t osize_ = 0;
  bool is_final_ = true;
  bool has_index_ = false;
};

}  // namespace tessera::fst
