/*
 * Builds a trie over code points from a list of entries and walks it to find the longest key at a
 * position. Building collects the deeper edges in a temporary map, because the final table can be
 * sized only once their number is known, and then places them by hash. A walk goes from node to
 * node through child, where 0 means that there is no edge, and remembers the last node that held a
 * value.
 */
#include "src/idx_store/tokenization/prefix_dictionary.h"

#include <bit>
#include <limits>
#include <unordered_map>

#include "tessera/core/utf8.h"
#include "tessera/json/utf8.h"

namespace trovia::idx_store::tokenization {

namespace {

using tessera::core::decode_utf8;

// A code point is at most 0x10FFFF and fits in 21 bits, so different pairs get different keys:
// parent 1 with 0x61 gives 0x200061. Node numbers stay below 2^31, so no key equals kNoEdge.
std::uint64_t edge_key(std::uint32_t parent, std::uint32_t code_point) noexcept {
  return (static_cast<std::uint64_t>(parent) << 21) | code_point;
}

std::uint64_t edge_slot(std::uint64_t key, std::uint64_t mask) noexcept {
  return (key * 0x9E3779B97F4A7C15ull >> 32) & mask;
}

}  // namespace

std::optional<PrefixDictionary> PrefixDictionary::build(const std::vector<Entry>& entries) {
  PrefixDictionary dict;
  dict.root_.assign(kRootSize, 0);
  // The root takes number 0 and is nobody's child, which leaves 0 free to mean "no edge".
  dict.nodes_.emplace_back();
  std::unordered_map<std::uint64_t, std::uint32_t> edges;  // every edge below the root's dense part
  std::size_t value_bytes = 0;
  for (const auto& [key, value] : entries) value_bytes += value.size();
  // Nodes store value offsets and lengths in 32 bits.
  if (value_bytes > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  dict.values_.reserve(value_bytes);

  for (const auto& [key, value] : entries) {
    if (key.empty() || key.find('\0') != std::string::npos || !tessera::json::is_valid_utf8(key)) return std::nullopt;
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < key.size();) {
      const auto [cp, length] = decode_utf8(key, i);
      i += length;
      const auto code_point = static_cast<std::uint32_t>(cp);
      std::uint32_t* slot = nullptr;
      if (node == 0 && code_point < kRootSize) {
        slot = &dict.root_[code_point];
      } else {
        // A new map entry starts at 0, which reads as a missing child below.
        slot = &edges[edge_key(node, code_point)];
      }
      if (*slot == 0) {
        if (dict.nodes_.size() >= (std::uint32_t{1} << 31)) return std::nullopt;
        *slot = static_cast<std::uint32_t>(dict.nodes_.size());
        // Set by index before the vector grows, since growth may move the nodes.
        dict.nodes_[node].has_children = true;
        dict.nodes_.emplace_back();
      }
      node = *slot;
    }
    Node& end = dict.nodes_[node];
    if (end.has_value) continue;
    end.has_value = true;
    end.value_begin = static_cast<std::uint32_t>(dict.values_.size());
    end.value_length = static_cast<std::uint32_t>(value.size());
    dict.values_ += value;
    ++dict.keys_;
  }

  // At most half full: a miss ends within a few slots.
  const std::uint64_t capacity = std::bit_ceil(std::max<std::uint64_t>(16, 2 * edges.size()));
  // Nine edges give bit_ceil(18) = 32 slots. The power of two makes capacity - 1 a mask, and the
  // empty slots end every probe.
  dict.edges_.assign(capacity, Edge{});
  dict.edge_mask_ = capacity - 1;
  for (const auto& [key, child] : edges) {
    std::uint64_t slot = edge_slot(key, dict.edge_mask_);
    while (dict.edges_[slot].key != kNoEdge) slot = (slot + 1) & dict.edge_mask_;
    dict.edges_[slot] = Edge{key, child};
  }
  return dict;
}

std::uint32_t PrefixDictionary::child(std::uint32_t node, std::uint32_t code_point) const noexcept {
  if (node == 0 && code_point < kRootSize) return root_[code_point];
  const std::uint64_t key = edge_key(node, code_point);
  for (std::uint64_t slot = edge_slot(key, edge_mask_);; slot = (slot + 1) & edge_mask_) {
    const Edge& edge = edges_[slot];
    if (edge.key == key) return edge.child;
    if (edge.key == kNoEdge) return 0;
  }
}

std::size_t PrefixDictionary::match(std::string_view text, std::size_t at, std::size_t end,
                                    std::string_view& value) const noexcept {
  const std::string_view bounded = text.substr(0, end);
  std::size_t best = 0;
  std::uint32_t node = 0;
  for (std::size_t i = at; i < bounded.size();) {
    const auto [cp, length] = decode_utf8(bounded, i);
    if (cp < 0) break;
    node = child(node, static_cast<std::uint32_t>(cp));
    if (node == 0) break;
    i += length;
    const Node& n = nodes_[node];
    if (n.has_value) {
      // A shorter key is only provisional: the walk goes on, and a longer key replaces it.
      best = i - at;
      value = std::string_view(values_).substr(n.value_begin, n.value_length);
    }
    if (!n.has_children) break;
  }
  return best;
}

}  // namespace trovia::idx_store::tokenization
