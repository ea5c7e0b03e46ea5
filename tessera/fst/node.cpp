#include "tessera/fst/node.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "tessera/core/check.h"
#include "tessera/fst/bytes.h"

namespace tessera::fst {
namespace {

using namespace detail;

std::uint64_t delta_of(std::uint64_t start, std::uint64_t target) {
  return target == kEmptyAddress ? 0 : start - target;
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

std::size_t Node::first_input_above(std::uint8_t b) const {
  for (std::size_t i = 0; i < ntrans_; ++i) {
    if (input(i) > b) return i;
  }
  return ntrans_;
}

}  // namespace tessera::fst
