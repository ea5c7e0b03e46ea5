#include "tessera/fst/registry.h"

#include <algorithm>
#include <utility>

namespace tessera::fst {
namespace {

constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

}  // namespace

Registry::Registry(std::size_t table_size, std::size_t mru_size)
    : table_size_(table_size), mru_size_(mru_size), cells_(std::make_unique<Cell[]>(table_size * mru_size)) {}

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

bool Registry::holds(const Cell& cell, const PendingNode& node) {
  const std::size_t n = node.trans.size();
  if (cell.is_final != node.is_final || cell.final_output != node.final_output || cell.ntrans != n) return false;
  if (n == 1) return cell.one == node.trans[0];
  return std::equal(node.trans.begin(), node.trans.end(), cell.many.get());
}

void Registry::store(Cell& cell, const PendingNode& node, std::uint64_t hash) {
  const std::size_t n = node.trans.size();
  if (n == 1) {
    cell.one = node.trans[0];
  } else if (n > 1) {
    if (cell.capacity < n) {
      // Room for the largest node (256 transitions) at most twice over a
      // cell's life: most cells only ever see a few.
      const std::size_t capacity = std::max<std::size_t>(n, std::min<std::size_t>(256, 2 * cell.capacity));
      cell.many = std::make_unique<Transition[]>(capacity);
      cell.capacity = static_cast<std::uint32_t>(capacity);
    }
    std::copy(node.trans.begin(), node.trans.end(), cell.many.get());
  }
  cell.ntrans = static_cast<std::uint16_t>(n);
  cell.is_final = node.is_final;
  cell.final_output = node.final_output;
  cell.addr = kNoAddress;
  cell.hash = hash;
}

Registry::Cell* Registry::take_oldest(Cell* first, const PendingNode& node, std::uint64_t hash) {
  std::rotate(first, first + mru_size_ - 1, first + mru_size_);
  store(*first, node, hash);
  return first;
}

Registry::Entry Registry::find(const PendingNode& node) {
  if (table_size_ == 0 || mru_size_ == 0) return Entry{};
  const std::uint64_t h = hash(node);
  Cell* const first = bucket_of(h);
  Cell* const last = first + mru_size_;
  for (Cell* it = first; it != last; ++it) {
    // The hash first: a cell of another node rarely shares it.
    if (it->addr != kNoAddress && it->hash == h && holds(*it, node)) {
      std::rotate(first, it, it + 1);  // to the front, the ones before shift back
      return Entry{true, first->addr, first};
    }
  }
  // Miss: the least recently used cell takes the node and moves to the front.
  return Entry{false, kNoAddress, take_oldest(first, node, h)};
}

void Registry::insert_new(std::span<const NewNode> nodes) {
  if (table_size_ == 0 || mru_size_ == 0) return;
  new_hashes_.clear();
  for (const NewNode& n : nodes) {
    const std::uint64_t h = hash(*n.node);
    new_hashes_.push_back(h);
    const Cell* first = bucket_of(h);
    __builtin_prefetch(first + mru_size_ - 1);
    __builtin_prefetch(first);
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    take_oldest(bucket_of(new_hashes_[i]), *nodes[i].node, new_hashes_[i])->addr = nodes[i].addr;
  }
}

}  // namespace tessera::fst
