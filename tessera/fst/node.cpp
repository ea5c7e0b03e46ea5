#include "tessera/fst/node.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

#include "tessera/core/check.h"
#include "tessera/fst/bytes.h"

namespace tessera::fst {
namespace {

using namespace detail;

std::uint64_t delta_of(std::uint64_t start, std::uint64_t target) {
  return target == kEmptyAddress ? 0 : start - target;
}

// For follow_chain: the input of a one-transition state byte with a common
// input, indexed by the whole state byte.
constexpr std::array<std::uint8_t, 256> make_state_inputs() {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t s = 0; s < 256; ++s) t[s] = kCommonInputTables.input[s & kLowBits];
  return t;
}

constexpr std::array<std::uint8_t, 256> kStateInputs = make_state_inputs();

// For follow_chain's run step: the inputs of two state bytes with common
// inputs, the first in the low byte, indexed by their codes c0 | c1 << 6
// (8 KiB).
constexpr std::array<std::uint16_t, 4096> make_state_pair_inputs() {
  std::array<std::uint16_t, 4096> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    t[i] = static_cast<std::uint16_t>(kCommonInputTables.input[i & kLowBits] |
                                      kCommonInputTables.input[i >> 6] << 8);
  }
  return t;
}

constexpr std::array<std::uint16_t, 4096> kStatePairInputs = make_state_pair_inputs();

// The inputs of the eight state bytes in `w` (the top byte first: the byte at
// the highest address) as eight key bytes, the first in the low byte. A byte
// without a common input code gives the input of its low six bits, which the
// caller does not keep.
inline std::uint64_t run_inputs(std::uint64_t w) {
  // Byte j of c is the code of the key's byte j; each 16-bit lane of pairs
  // then holds its two codes c0 | c1 << 6 (c1 * 256 less c1 * 192, with no
  // borrow across lanes as every code is below 64).
  const std::uint64_t c = std::byteswap(w) & 0x3F3F3F3F3F3F3F3Full;
  const std::uint64_t pairs = c - ((c >> 8) & 0x00FF00FF00FF00FFull) * 192;
  return std::uint64_t{kStatePairInputs[pairs & 0xFFFF]} |
         std::uint64_t{kStatePairInputs[(pairs >> 16) & 0xFFFF]} << 16 |
         std::uint64_t{kStatePairInputs[(pairs >> 32) & 0xFFFF]} << 32 |
         std::uint64_t{kStatePairInputs[pairs >> 48]} << 48;
}

FstError corrupt(std::uint64_t addr) { return FstError(RawFstError::corrupt_node(addr)); }

}  // namespace

void encode_node(std::vector<std::uint8_t>& out, std::uint64_t start, const PendingNode& node,
                 std::uint64_t last_addr) {
  const std::size_t n = node.trans.size();
  TESSERA_CHECK(n <= 256, "a node has at most 256 transitions");
  if (node.is_final && n == 0 && node.final_output == 0) return;  // the empty final node

  if (n == 1 && !node.is_final) {
    const Transition& t = node.trans[0];
    const std::uint8_t code = kCommonInputTables.code[t.inp];
    if (t.out == 0 && t.addr == last_addr) {
      if (code == 0) out.push_back(t.inp);
      out.push_back(kStateOneTransNext | code);
      return;
    }
    const std::uint8_t osize = t.out == 0 ? 0 : pack_size(t.out);
    const std::uint64_t delta = delta_of(start, t.addr);
    const std::uint8_t tsize = pack_size(delta);
    pack_uint(out, t.out, osize);
    pack_uint(out, delta, tsize);
    out.push_back(static_cast<std::uint8_t>(tsize << 4 | osize));
    if (code == 0) out.push_back(t.inp);
    out.push_back(kStateOneTrans | code);
    return;
  }

  std::uint8_t osize = 0;
  bool any_output = node.final_output != 0;
  for (const Transition& t : node.trans) any_output = any_output || t.out != 0;
  if (any_output) {
    osize = pack_size(node.final_output);
    for (const Transition& t : node.trans) osize = std::max(osize, pack_size(t.out));
  }
  std::uint8_t tsize = 0;
  for (const Transition& t : node.trans) tsize = std::max(tsize, pack_size(delta_of(start, t.addr)));

  if (node.is_final && osize != 0) pack_uint(out, node.final_output, osize);
  if (osize != 0) {
    for (std::size_t i = n; i-- > 0;) pack_uint(out, node.trans[i].out, osize);
  }
  for (std::size_t i = n; i-- > 0;) pack_uint(out, delta_of(start, node.trans[i].addr), tsize);
  for (std::size_t i = n; i-- > 0;) out.push_back(node.trans[i].inp);
  if (n > kIndexThreshold) {
    std::array<std::uint8_t, 256> index;
    index.fill(kNoTransition);
    for (std::size_t i = 0; i < n; ++i) index[node.trans[i].inp] = static_cast<std::uint8_t>(i);
    out.insert(out.end(), index.begin(), index.end());
  }
  out.push_back(static_cast<std::uint8_t>(tsize << 4 | osize));
  const bool count_in_state = n >= 1 && n <= kLowBits;
  if (!count_in_state) out.push_back(static_cast<std::uint8_t>(n == 256 ? 1 : n));
  std::uint8_t state = node.is_final ? kStateFinal : 0;
  if (count_in_state) state |= static_cast<std::uint8_t>(n);
  out.push_back(state);
}

FstResult<Node> Node::decode(std::span<const std::uint8_t> data, std::uint64_t version,
                             std::uint64_t addr) {
  Node node;
  if (!decode_into(node, data, version, addr)) return std::unexpected(corrupt(addr));
  return node;
}

namespace {

template <bool kStopAtJoin>
Node::Chain walk_one_transition_chain(std::span<const std::uint8_t> data, std::uint64_t addr, std::uint8_t* key,
                                      std::size_t room, std::uint64_t& out) {
  // The node area is [kHeaderSize, kHeaderSize + area); an address outside it,
  // kBadAddress included, fails the one unsigned comparison below. Every node
  // taken points below itself, so the walk goes down through the area.
  const std::uint64_t hi = data.size() >= kHeaderSize + kTrailerSize ? data.size() - kTrailerSize : 0;
  const std::uint64_t area = hi > kHeaderSize ? hi - kHeaderSize : 0;
  const std::uint8_t* d = data.data();
  std::uint64_t sum = out;
  std::uint8_t* k = key;
  std::uint8_t* const kend = key + std::min<std::size_t>(room, std::numeric_limits<std::uint32_t>::max());
  while (k != kend && addr - kHeaderSize < area) {
    // First the run of next nodes on common inputs that starts here (state
    // bytes above 0xC0: no field below the state byte, each node's state byte
    // just below the one before), then the node after it. The run ends at the
    // area's start or where the key is full.
    const std::uint64_t steps = std::min<std::uint64_t>(addr - kHeaderSize + 1, static_cast<std::uint64_t>(kend - k));
    std::uint8_t state;
    if (steps >= 8) [[likely]] {
      // Eight state bytes at once, d[addr - 7, addr] (the top one d[addr]):
      // the run's length n comes from their bits rather than from a branch
      // per node, whose last one, at the run's end, is seldom predicted, and
      // the run may be empty. All eight inputs are written; the key has the
      // room. Below a run shorter than eight, the state byte is among the
      // eight and is not above 0xC0.
      std::uint64_t w;
      std::memcpy(&w, d + addr - 7, sizeof w);
      if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      // The high bit of each byte above 0xC0: (b | 0x80) - 0x41 has it set
      // from 0xC1 on, and no byte borrows from the next.
      const std::uint64_t above = w & ((w | kHigh) - 0x4141414141414141ull) & kHigh;
      const auto n = static_cast<std::uint64_t>(std::countl_one(above | ~kHigh)) / 8;
      std::uint64_t inputs = run_inputs(w);
      if constexpr (std::endian::native == std::endian::big) inputs = std::byteswap(inputs);
      std::memcpy(k, &inputs, sizeof inputs);
      k += n;
      addr -= n;
      if (n == 8) continue;
      state = static_cast<std::uint8_t>(w >> (56 - 8 * n));
    } else {
      state = d[addr];
      if (state > kStateOneTransNext) {
        const std::uint8_t* s = d + addr;
        std::uint64_t i = 0;
        do {
          k[i] = kStateInputs[state];
          if (++i == steps) break;
          state = s[-static_cast<std::ptrdiff_t>(i)];
        } while (state > kStateOneTransNext);
        k += i;
        addr -= i;
        continue;
      }
    }
    if (state < kStateOneTrans) break;
    const std::uint64_t below = addr - kHeaderSize;  // bytes of the area below the state byte
    if (state == kStateOneTransNext) {
      if (below == 0) break;
      *k++ = d[addr - 1];
      addr -= 2;
      continue;
    }
    const std::uint64_t p = state == kStateOneTrans ? 1 : 0;
    if (p + 1 > below) break;
    const std::uint8_t sizes = d[addr - p - 1];
    const std::uint8_t tsize = sizes >> 4, osize = sizes & 0x0F;
    if (tsize > 8 || osize > 8 || p + 1 + tsize + osize > below) break;
    *k++ = p ? d[addr - 1] : kStateInputs[state];
    const std::uint64_t start = addr - p - 1 - tsize - osize;
    std::uint64_t delta;
    if (osize == 0 && tsize != 0) [[likely]] {
      // The 8 bytes ending just below the sizes byte, whose place does not
      // wait on the sizes byte, hold the delta in their top tsize bytes (and,
      // below it, bytes of this node or of the header, both in the buffer as
      // addr >= kHeaderSize). With osize 0 the sizes byte is 16 * tsize, and
      // the shift 64 - 8 * tsize is -(sizes / 2) modulo 64.
      std::uint64_t v;
      std::memcpy(&v, d + addr - p - 9, sizeof v);
      if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
      delta = v >> ((0u - (sizes >> 1)) & 63u);
    } else {
      delta = load_uint_unchecked(d + start + osize, tsize);
      sum += load_uint_unchecked(d + start, osize);
    }
    // Branches rather than selects: predicted, they keep the next node's load
    // from waiting on the comparisons. A delta of 0 is the empty final node,
    // which ends the chain.
    if (delta == 0) {
      addr = kEmptyAddress;
      break;
    }
    if (delta > start) [[unlikely]] {
      addr = kBadAddress;
      break;
    }
    addr = start - delta;
    if constexpr (kStopAtJoin) {
      out = sum;
      return {addr, static_cast<std::uint32_t>(k - key), true};
    }
  }
  out = sum;
  return {addr, static_cast<std::uint32_t>(k - key)};
}

}  // namespace

Node::Chain Node::follow_chain(std::span<const std::uint8_t> data, std::uint64_t addr, std::uint8_t* key,
                               std::size_t room, std::uint64_t& out) {
  return walk_one_transition_chain<false>(data, addr, key, room, out);
}

Node::Chain Node::follow_chain_to_join(std::span<const std::uint8_t> data, std::uint64_t addr, std::uint8_t* key,
                                       std::size_t room, std::uint64_t& out) {
  return walk_one_transition_chain<true>(data, addr, key, room, out);
}

std::size_t Node::first_input_above(std::uint8_t b) const {
  for (std::size_t i = 0; i < ntrans_; ++i) {
    if (input(i) > b) return i;
  }
  return ntrans_;
}

}  // namespace tessera::fst
