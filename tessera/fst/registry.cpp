#include "tessera/fst/registry.h"

#include <algorithm>

namespace tessera::fst {
namespace {

constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

bool same_node(const PendingNode& a, const PendingNode& b) {
  return a.is_final == b.is_final && a.final_output == b.final_output && a.trans == b.trans;
}

}  // namespace

Registry::Registry(std::size_t table_size, std::size_t mru_size)
    : table_size_(table_size), mru_size_(mru_size), cells_(table_size * mru_size) {}

// FNV-1a applied to whole 64-bit values rather than to bytes.
std::uint64_t Registry::hash(const PendingNode& node) {
  std::uint64_t h = kFnvBasis;
  h = (h ^ (node.is_final ? 1u : 0u)) * kFnvPrime;
  h = (h ^ node.final_output) * kFnvPrime;
  for (const Transition& t : node.trans) {
    h = (h ^ t.inp) * kFnvPrime;
    h = (h ^ t.out) * kFnvPrime;
    h = (h ^ t.addr) * kFnvPrime;
  }
  return h;
}

Registry::Entry Registry::find(const PendingNode& node) {
  if (table_size_ == 0 || mru_size_ == 0) return Entry{};
  const std::uint64_t h = hash(node);
  const std::size_t bucket = static_cast<std::size_t>(h % table_size_);
  auto first = cells_.begin() + static_cast<std::ptrdiff_t>(bucket * mru_size_);
  auto last = first + static_cast<std::ptrdiff_t>(mru_size_);
  for (auto it = first; it != last; ++it) {
    // The hash first: a cell of another node rarely shares it, and then its
    // transitions, which lie elsewhere in memory, are not read.
    if (it->addr != kNoAddress && it->hash == h && same_node(it->node, node)) {
      std::rotate(first, it, it + 1);  // to the front, the ones before shift back
      return Entry{true, first->addr, &*first};
    }
  }
  // Miss: the least recently used cell takes the node and moves to the front.
  std::rotate(first, last - 1, last);
  first->node.trans.assign(node.trans.begin(), node.trans.end());
  first->node.is_final = node.is_final;
  first->node.final_output = node.final_output;
  first->addr = kNoAddress;
  first->hash = h;
  return Entry{false, kNoAddress, &*first};
}

}  // namespace tessera::fst
