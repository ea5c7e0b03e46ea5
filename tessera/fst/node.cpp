#include "tessera/fst/node.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "tessera/core/check.h"
#include "tessera/fst/bytes.h"

namespace tessera::fst {
namespace {

// The 63 most frequent input bytes; the code of the byte at position k is k + 1.
constexpr std::string_view kCommonInputs =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
static_assert(kCommonInputs.size() == 63);

struct CommonInputTables {
  std::array<std::uint8_t, 256> code{};   // byte -> code, 0 when not common
  std::array<std::uint8_t, 64> input{};   // code -> byte (code 0 unused)
};

constexpr CommonInputTables make_tables() {
  CommonInputTables t;
  for (std::size_t k = 0; k < kCommonInputs.size(); ++k) {
    auto b = static_cast<std::uint8_t>(kCommonInputs[k]);
    t.code[b] = static_cast<std::uint8_t>(k + 1);
    t.input[k + 1] = b;
  }
  return t;
}

constexpr CommonInputTables kTables = make_tables();

constexpr std::uint8_t kStateOneTransNext = 0xC0;
constexpr std::uint8_t kStateOneTrans = 0x80;
constexpr std::uint8_t kStateFinal = 0x40;
constexpr std::uint8_t kLowBits = 0x3F;
constexpr std::size_t kIndexThreshold = 32;  // more transitions than this: index table
constexpr std::uint8_t kNoTransition = 255;
// A target that no node can have: decoding it fails.
constexpr std::uint64_t kBadAddress = ~std::uint64_t{0};

std::uint64_t delta_of(std::uint64_t start, std::uint64_t target) {
  return target == kEmptyAddress ? 0 : start - target;
}

FstError corrupt(std::uint64_t addr) { return FstError(RawFstError::corrupt_node(addr)); }

}  // namespace

std::uint8_t common_input_code(std::uint8_t b) { return kTables.code[b]; }

void encode_node(std::vector<std::uint8_t>& out, std::uint64_t start, const PendingNode& node,
                 std::uint64_t last_addr) {
  const std::size_t n = node.trans.size();
  TESSERA_CHECK(n <= 256, "a node has at most 256 transitions");
  if (node.is_final && n == 0 && node.final_output == 0) return;  // the empty final node

  if (n == 1 && !node.is_final) {
    const Transition& t = node.trans[0];
    const std::uint8_t code = kTables.code[t.inp];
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

bool Node::decode_into(Node& node, std::span<const std::uint8_t> data, std::uint64_t version,
                       std::uint64_t addr) {
  node = Node();
  node.data_ = data.data();
  node.addr_ = addr;
  if (addr == kEmptyAddress) return true;

  // Every byte of a node lies in the node area [lo, hi).
  const std::uint64_t lo = kHeaderSize;
  const std::uint64_t hi = data.size() >= kHeaderSize + kTrailerSize ? data.size() - kTrailerSize : 0;
  if (addr < lo || addr >= hi) return false;
  // `below(k)` is the offset k bytes below the state byte, when it is in the area.
  auto fits_below = [&](std::uint64_t k) { return k <= addr - lo; };
  const std::uint8_t* d = data.data();
  const std::uint8_t state = d[addr];
  const std::uint8_t low = state & kLowBits;
  const std::uint64_t p = low == 0 ? 1 : 0;

  if (state >= kStateOneTransNext) {
    if (!fits_below(p)) return false;
    node.kind_ = NodeKind::OneTransNext;
    node.is_final_ = false;
    node.ntrans_ = 1;
    node.one_inp_ = p ? d[addr - 1] : kTables.input[low];
    node.start_ = addr - p;
    node.one_out_ = 0;
    node.one_target_ = node.start_ - 1;
    return true;
  }

  if (state >= kStateOneTrans) {
    if (!fits_below(p + 1)) return false;
    const std::uint8_t sizes = d[addr - p - 1];
    const std::uint8_t tsize = sizes >> 4, osize = sizes & 0x0F;
    if (tsize > 8 || osize > 8 || !fits_below(p + 1 + tsize + osize)) {
      return false;
    }
    node.kind_ = NodeKind::OneTrans;
    node.is_final_ = false;
    node.ntrans_ = 1;
    node.one_inp_ = p ? d[addr - 1] : kTables.input[low];
    node.start_ = addr - p - 1 - tsize - osize;
    const std::uint64_t delta = unpack_uint(d + node.start_ + osize, tsize);
    node.one_out_ = unpack_uint(d + node.start_, osize);
    node.tsize_ = tsize;
    node.osize_ = osize;
    node.one_target_ = node.target_from_delta(delta);
    return true;
  }

  node.kind_ = NodeKind::AnyTrans;
  node.is_final_ = (state & kStateFinal) != 0;
  if (!fits_below(p + 1)) return false;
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
  const std::uint64_t body = std::uint64_t{n} * (1 + tsize + osize) + (node.is_final_ ? osize : 0);
  if (!fits_below(above_inputs + body)) return false;
  node.ntrans_ = n;
  node.tsize_ = tsize;
  node.osize_ = osize;
  node.has_index_ = has_index;
  node.end_ = addr - above_inputs;
  node.start_ = node.end_ - body;
  if (node.is_final_ && osize != 0) node.final_output_ = unpack_uint(d + node.start_, osize);
  return true;
}

std::uint64_t Node::target_from_delta(std::uint64_t delta) const {
  if (delta == 0) return kEmptyAddress;
  return delta <= start_ ? start_ - delta : kBadAddress;
}

std::uint8_t Node::input(std::size_t i) const {
  if (kind_ != NodeKind::AnyTrans) return one_inp_;
  return data_[end_ - 1 - i];
}

Transition Node::transition(std::size_t i) const {
  if (kind_ != NodeKind::AnyTrans) return Transition{one_inp_, one_out_, one_target_};
  const std::uint64_t n = ntrans_;
  Transition t;
  t.inp = data_[end_ - 1 - i];
  const std::uint64_t delta = unpack_uint(data_ + end_ - n - (i + 1) * tsize_, tsize_);
  t.addr = target_from_delta(delta);
  if (osize_ != 0) t.out = unpack_uint(data_ + end_ - n * (1 + tsize_) - (i + 1) * osize_, osize_);
  return t;
}

std::optional<std::size_t> Node::find_input(std::uint8_t b) const {
  switch (kind_) {
    case NodeKind::EmptyFinal:
      return std::nullopt;
    case NodeKind::OneTransNext:
    case NodeKind::OneTrans:
      if (one_inp_ == b) return 0;
      return std::nullopt;
    case NodeKind::AnyTrans:
      break;
  }
  if (has_index_) {
    // The table sits just above the inputs; a corrupt entry is caught by
    // checking the input it points at.
    const std::size_t i = data_[end_ + b];
    if (i >= ntrans_ || input(i) != b) return std::nullopt;
    return i;
  }
  const std::uint8_t* inputs_end = data_ + end_;
  for (std::size_t i = 0; i < ntrans_; ++i) {
    if (inputs_end[-1 - static_cast<std::ptrdiff_t>(i)] == b) return i;
  }
  return std::nullopt;
}

std::size_t Node::first_input_above(std::uint8_t b) const {
  for (std::size_t i = 0; i < ntrans_; ++i) {
    if (input(i) > b) return i;
  }
  return ntrans_;
}

}  // namespace tessera::fst
