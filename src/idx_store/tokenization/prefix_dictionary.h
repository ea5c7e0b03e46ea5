// Longest-prefix lookup over a fixed set of UTF-8 keys, each with a value: the
// flat, read-only form of one script-conversion dictionary.
//
// A trie over code points, kept in three arrays:
//   root_    65 536 node numbers, one per first character of the Basic
//            Multilingual Plane (0: no key begins with it);
//   edges_   an open-addressing hash table of (parent node, code point) -> child
//            for every other edge (deeper characters, first characters above
//            U+FFFF), probed linearly, at most half full;
//   nodes_   per node the value's place in `values_` and whether it has
//            children, so that a walk stops at a leaf without probing.
// Node 0 is the root. A lookup costs one array read for the first character and
// one probe for each further one; nothing is allocated.
//
// Keys are non-empty, well-formed UTF-8 without NUL; a key listed twice keeps
// its first value. The text handed to `match` must be well-formed UTF-8 (the
// converter checks it once): a key then always ends on a character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovia::idx_store::tokenization {

class PrefixDictionary {
 public:
  using Entry = std::pair<std::string, std::string>;  // key, value

  // The dictionary of `entries`, or none when a key is empty, holds NUL or is
  // not well-formed UTF-8.
  static std::optional<PrefixDictionary> build(const std::vector<Entry>& entries);

  // The longest key that begins `text` at byte `at` and ends at or before `end`:
  // its length in bytes, its value in `value`; 0 (and `value` untouched) when no
  // key does.
  std::size_t match(std::string_view text, std::size_t at, std::size_t end, std::string_view& value) const noexcept;

  // The number of distinct keys.
  std::size_t size() const noexcept { return keys_; }

 private:
  struct Node {
    std::uint32_t value_begin = 0;
    std::uint32_t value_length = 0;
    bool has_value = false;
    bool has_children = false;
  };
  struct Edge {
    std::uint64_t key = kNoEdge;  // parent << 21 | code point
    std::uint32_t child = 0;
  };
  static constexpr std::uint64_t kNoEdge = ~std::uint64_t{0};
  static constexpr std::uint32_t kRootSize = 0x10000;

  PrefixDictionary() = default;
  std::uint32_t child(std::uint32_t node, std::uint32_t code_point) const noexcept;

  std::vector<std::uint32_t> root_;
  std::vector<Edge> edges_;
  std::uint64_t edge_mask_ = 0;
  std::vector<Node> nodes_;
  std::string values_;
  std::size_t keys_ = 0;
};

}  // namespace trovia::idx_store::tokenization
