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

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessera/fst/bytes.h"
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

namespace detail {

// The 63 most frequent input bytes; the code of the byte at position k is k + 1.
inline constexpr std::string_view kCommonInputs =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
static_assert(kCommonInputs.size() == 63);

struct CommonInputTables {
  std::array<std::uint8_t, 256> code{};  // byte -> code, 0 when not common
  std::array<std::uint8_t, 64> input{};  // code -> byte (code 0 unused)
};

constexpr CommonInputTables make_common_input_tables() {
  CommonInputTables t;
  for (std::size_t k = 0; k < kCommonInputs.size(); ++k) {
    auto b = static_cast<std::uint8_t>(kCommonInputs[k]);
    t.code[b] = static_cast<std::uint8_t>(k + 1);
    t.input[k + 1] = b;
  }
  return t;
}

inline constexpr CommonInputTables kCommonInputTables = make_common_input_tables();

inline constexpr std::uint8_t kStateOneTransNext = 0xC0;
inline constexpr std::uint8_t kStateOneTrans = 0x80;
inline constexpr std::uint8_t kStateFinal = 0x40;
inline constexpr std::uint8_t kLowBits = 0x3F;
inline constexpr std::size_t kIndexThreshold = 32;  // more transitions than this: index table
inline constexpr std::uint8_t kNoTransition = 255;
// A target that no node can have: decoding it fails.
inline constexpr std::uint64_t kBadAddress = ~std::uint64_t{0};

}  // namespace detail

enum class NodeKind : std::uint8_t { EmptyFinal, OneTransNext, OneTrans, AnyTrans };

// A decoded view of one node; it points into the transducer bytes, which must
// outlive it. Every offset it reads was checked by `decode`.
//
// Decoding and the transition reads are defined here so that the lookup and
// stream loops compile them in place: they run once per key byte.
class Node {
 public:
  // Decodes the node at `addr` in `data` (the whole transducer, header and
  // trailer included). Fails with CorruptNode when any of the node's bytes would
  // lie outside the node area or a packed size exceeds 8.
  static FstResult<Node> decode(std::span<const std::uint8_t> data, std::uint64_t version,
                                std::uint64_t addr);
  // The same into `node`, for the hot loops: false where decode fails (`node`
  // is then unspecified). Only the fields the node's kind reads are written.
  static bool decode_into(Node& node, std::span<const std::uint8_t> data, std::uint64_t version,
                          std::uint64_t addr);

  // When the node at `addr` has one transition and is not final (most nodes of
  // a key's unshared suffix), that transition, with the checks decode_into
  // makes of such a node; false for any other node, `addr` outside the node
  // area or a node cut short, which decode_into then deals with.
  static bool one_transition(std::span<const std::uint8_t> data, std::uint64_t addr, Transition& t);

  // Where follow_chain stopped: the address of the node it did not take and the
  // number of nodes taken; `joined` for follow_chain_to_join's own stop. Small
  // enough to come back in two registers.
  struct Chain {
    std::uint64_t addr = 0;
    std::uint32_t taken = 0;
    bool joined = false;
  };
  // Takes the nodes one_transition takes, from `addr` on, for as long as it
  // does and at most `room` of them (at most 2^32 - 1, whatever `room` says):
  // writes each one's input to key[0, taken)
  // and adds its output to `out`. The same as
  //   while (taken < room && one_transition(data, addr, t)) {
  //     key[taken++] = t.inp; out += t.out; addr = t.addr;
  //   }
  // in one loop that checks each node's bounds once, for the stream's walk
  // down a key's unshared suffix. Out of line, so that its loop has the
  // registers to itself.
  static Chain follow_chain(std::span<const std::uint8_t> data, std::uint64_t addr, std::uint8_t* key,
                            std::size_t room, std::uint64_t& out);
  // follow_chain, but it also stops just after taking a node that stores its
  // target (state 10cccccc), with `joined` set and `addr` that target, unless
  // the target is the empty final node or lies below the transducer's start
  // (where follow_chain stops too). Such a target was mostly written long before: it
  // is where a key's own bytes join a suffix that it shares with other keys,
  // which a stream can take from what it saw there before.
  static Chain follow_chain_to_join(std::span<const std::uint8_t> data, std::uint64_t addr, std::uint8_t* key,
                                    std::size_t room, std::uint64_t& out);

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
  std::uint64_t target_from_delta(std::uint64_t delta) const {
    if (delta == 0) return kEmptyAddress;
    return delta <= start_ ? start_ - delta : detail::kBadAddress;
  }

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
  std::uint8_t tsize_ = 0;  // any transitions
  std::uint8_t osize_ = 0;  // any transitions
  bool is_final_ = true;
  bool has_index_ = false;  // any transitions
};

inline bool Node::decode_into(Node& node, std::span<const std::uint8_t> data, std::uint64_t version,
                              std::uint64_t addr) {
  using namespace detail;
  node.data_ = data.data();
  node.addr_ = addr;
  if (addr == kEmptyAddress) {
    node.kind_ = NodeKind::EmptyFinal;
    node.is_final_ = true;
    node.final_output_ = 0;
    node.ntrans_ = 0;
    node.start_ = 0;
    return true;
  }

  // Every byte of a node lies in the node area [lo, hi).
  const std::uint64_t lo = kHeaderSize;
  const std::uint64_t hi = data.size() >= kHeaderSize + kTrailerSize ? data.size() - kTrailerSize : 0;
  if (addr < lo || addr >= hi) return false;
  // Whether the offset k bytes below the state byte is in the area.
  auto fits_below = [&](std::uint64_t k) { return k <= addr - lo; };
  const std::uint8_t* d = data.data();
  const std::uint8_t state = d[addr];
  const std::uint8_t low = state & kLowBits;
  const std::uint64_t p = low == 0 ? 1 : 0;

  if (state >= kStateOneTransNext) {
    if (!fits_below(p)) return false;
    node.kind_ = NodeKind::OneTransNext;
    node.is_final_ = false;
    node.final_output_ = 0;
    node.ntrans_ = 1;
    node.one_inp_ = p ? d[addr - 1] : kCommonInputTables.input[low];
    node.start_ = addr - p;
    node.one_out_ = 0;
    node.one_target_ = node.start_ - 1;
    return true;
  }

  if (state >= kStateOneTrans) {
    if (!fits_below(p + 1)) return false;
    const std::uint8_t sizes = d[addr - p - 1];
    const std::uint8_t tsize = sizes >> 4, osize = sizes & 0x0F;
    if (tsize > 8 || osize > 8 || !fits_below(p + 1 + tsize + osize)) return false;
    node.kind_ = NodeKind::OneTrans;
    node.is_final_ = false;
    node.final_output_ = 0;
    node.ntrans_ = 1;
    node.one_inp_ = p ? d[addr - 1] : kCommonInputTables.input[low];
    node.start_ = addr - p - 1 - tsize - osize;
    node.one_out_ = load_uint_unchecked(d + node.start_, osize);
    node.one_target_ = node.target_from_delta(load_uint_unchecked(d + node.start_ + osize, tsize));
    return true;
  }

  if (!fits_below(p + 1)) return false;
  const bool is_final = (state & kStateFinal) != 0;
  std::uint32_t n = low;
  if (p) {
    const std::uint8_t count = d[addr - 1];
    n = count == 1 ? 256 : count;
  }
  const std::uint8_t sizes = d[addr - p - 1];
  const std::uint8_t tsize = sizes >> 4, osize = sizes & 0x0F;
  if (tsize > 8 || osize > 8) return false;
  const bool has_index = n > kIndexThreshold && version >= 2;
  const std::uint64_t above_inputs = p + 1 + (has_index ? 256 : 0);
  const std::uint64_t body = std::uint64_t{n} * (1 + tsize + osize) + (is_final ? osize : 0);
  if (!fits_below(above_inputs + body)) return false;
  node.kind_ = NodeKind::AnyTrans;
  node.is_final_ = is_final;
  node.ntrans_ = n;
  node.tsize_ = tsize;
  node.osize_ = osize;
  node.has_index_ = has_index;
  node.end_ = addr - above_inputs;
  node.start_ = node.end_ - body;
  node.final_output_ = is_final ? load_uint_unchecked(d + node.start_, osize) : 0;
  return true;
}

inline bool Node::one_transition(std::span<const std::uint8_t> data, std::uint64_t addr, Transition& t) {
  using namespace detail;
  // The node area's bounds as decode_into takes them; a transducer too short
  // for a header and a trailer has hi = 0, which no address passes.
  const std::uint64_t hi = data.size() >= kHeaderSize + kTrailerSize ? data.size() - kTrailerSize : 0;
  if (addr < kHeaderSize || addr >= hi) return false;
  const std::uint8_t* d = data.data();
  const std::uint8_t state = d[addr];
  if (state < kStateOneTrans) return false;
  const std::uint8_t low = state & kLowBits;
  if (state >= kStateOneTransNext && low != 0) [[likely]] {
    // A branch rather than arithmetic on the state: predicted, it lets the
    // next node's load start before this one's state byte arrives.
    t.inp = kCommonInputTables.input[low];
    t.out = 0;
    t.addr = addr - 1;
    return true;
  }
  const std::uint64_t p = low == 0 ? 1 : 0;
  const std::uint64_t below = addr - kHeaderSize;  // bytes of the area below the state byte
  if (state >= kStateOneTransNext) {
    if (below == 0) return false;
    t.inp = d[addr - 1];
    t.out = 0;
    t.addr = addr - 2;
    return true;
  }
  if (p + 1 > below) return false;
  const std::uint8_t sizes = d[addr - p - 1];
  const std::uint8_t tsize = sizes >> 4, osize = sizes & 0x0F;
  if (tsize > 8 || osize > 8 || p + 1 + tsize + osize > below) return false;
  const std::uint64_t start = addr - p - 1 - tsize - osize;
  const std::uint64_t delta = load_uint_unchecked(d + start + osize, tsize);
  t.inp = p ? d[addr - 1] : kCommonInputTables.input[low];
  t.out = load_uint_unchecked(d + start, osize);
  t.addr = delta == 0 ? kEmptyAddress : delta <= start ? start - delta : kBadAddress;
  return true;
}

inline std::uint8_t Node::input(std::size_t i) const {
  if (kind_ != NodeKind::AnyTrans) return one_inp_;
  return data_[end_ - 1 - i];
}

inline Transition Node::transition(std::size_t i) const {
  if (kind_ != NodeKind::AnyTrans) return Transition{one_inp_, one_out_, one_target_};
  const std::uint64_t n = ntrans_;
  Transition t;
  t.inp = data_[end_ - 1 - i];
  t.addr = target_from_delta(load_uint_unchecked(data_ + end_ - n - (i + 1) * tsize_, tsize_));
  // With osize 0 the load reads the lowest delta's bytes and masks them all off.
  t.out = load_uint_unchecked(data_ + end_ - n * (1 + tsize_) - (i + 1) * osize_, osize_);
  return t;
}

inline std::optional<std::size_t> Node::find_input(std::uint8_t b) const {
  if (kind_ != NodeKind::AnyTrans) {
    if (kind_ != NodeKind::EmptyFinal && one_inp_ == b) return 0;
    return std::nullopt;
  }
  if (has_index_) {
    // The table sits just above the inputs; a corrupt entry is caught by
    // checking the input it points at.
    const std::size_t i = data_[end_ + b];
    if (i >= ntrans_ || data_[end_ - 1 - i] != b) return std::nullopt;
    return i;
  }
  const std::uint8_t* inputs_end = data_ + end_;
  for (std::size_t i = 0; i < ntrans_; ++i) {
    if (inputs_end[-1 - static_cast<std::ptrdiff_t>(i)] == b) return i;
  }
  return std::nullopt;
}

}  // namespace tessera::fst
