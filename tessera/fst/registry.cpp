/*
 * Looks nodes up by content, giving the address of an equal one or a cell claimed for the new one.
 * find packs a node into one word with inline_form where it can and passes it to find_whole; other
 * nodes are matched by hash, then against a copy. Both paths end in hit, which moves the matching
 * cell to the front, or in take_oldest, which reuses the last cell and leaves its address to the
 * caller. last_found_ carries a cell from one find to the next, and insert_new clears it before
 * shifting cells.
 */
#include "tessera/fst/registry.h"

#include <algorithm>
#include <new>
#include <utility>

#include "tessera/core/check.h"
#include "tessera/core/os.h"
#include "tessera/core/page_pool.h"

namespace tessera::fst {
namespace {

constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Moves at[i] to at[0], shifting at[0 .. i) one place back.
template <typename T>
void registry_move_to_front(T* at, std::size_t i) {
  T moved = std::move(at[i]);
  for (; i > 0; --i) at[i] = std::move(at[i - 1]);
  at[0] = std::move(moved);
}

// Blocks from this size on come from the page pool (a table of the default
// size, 10 000 buckets of 2 cells, takes 1.9 MB).
constexpr std::size_t kPooledStorageBytes = std::size_t{256} << 10;
constexpr core::page_pool::BlockKind kStorageKind{};
constexpr std::size_t kCacheLine = 64;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

Registry::Storage::Storage(std::size_t count) : count_(count) {
  if (count == 0) return;
  // Three cells take 96 bytes, so their copies start at offset 128, on a cache line as NodeCopy's
  // alignment demands.
  copies_offset_ = round_up(count * sizeof(Cell), kCacheLine);
  bytes_ = copies_offset_ + count * sizeof(NodeCopy);
  if (bytes_ >= kPooledStorageBytes) {
    bytes_ = round_up(bytes_, core::os::page_size());
    auto block = core::page_pool::acquire(bytes_, kStorageKind);
    if (!block) throw std::bad_alloc();
    block_ = *block;
    pooled_ = true;
  } else {
    block_ = static_cast<std::uint8_t*>(::operator new(bytes_, std::align_val_t{kCacheLine}));
  }
  // Whatever the block held before, each cell now starts empty and each copy with a null buffer,
  // which release relies on when it destroys them.
  std::uninitialized_value_construct_n(cells(), count);
  std::uninitialized_value_construct_n(copies(), count);
}

Registry::Storage& Registry::Storage::operator=(Storage&& other) noexcept {
  if (this != &other) {
    // The move constructor comes through here too; block_ is still null then, so nothing is
    // released.
    release();
    block_ = std::exchange(other.block_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    count_ = std::exchange(other.count_, 0);
    copies_offset_ = std::exchange(other.copies_offset_, 0);
    pooled_ = std::exchange(other.pooled_, false);
  }
  return *this;
}

void Registry::Storage::release() noexcept {
  if (block_ == nullptr) return;
  // The copies own heap buffers, so they must be destroyed before the block goes back.
  std::destroy_n(copies(), count_);
  std::destroy_n(cells(), count_);
  if (pooled_) {
    core::page_pool::release(block_, bytes_, kStorageKind);
  } else {
    ::operator delete(block_, std::align_val_t{kCacheLine});
  }
  block_ = nullptr;
}

Registry::Registry(std::size_t table_size, std::size_t mru_size)
    : table_size_(table_size),
      mru_size_(mru_size),
      reciprocal_(table_size == 0 ? 0 : reciprocal_of(table_size)),
      storage_(table_size * mru_size),
      cells_(storage_.cells()),
      copies_(storage_.copies()) {
  TESSERA_CHECK(mru_size <= kCopyBits + 1, "a registry bucket has at most 65536 cells");
  // Gives each cell of a bucket its own copy, 0 to mru_size - 1. Cells later move with their tags,
  // so no two cells of a bucket ever share a copy.
  for (std::size_t i = 0; i < table_size * mru_size; ++i) cells_[i].tag = i % mru_size;
}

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

std::uint64_t Registry::inline_form(const PendingNode& node) {
  if (node.final_output != 0 || node.trans.size() != 1) return 0;
  const Transition& t = node.trans[0];
  // A larger output, shifted left by 8, would run into the final flag at bit 62.
  if (t.out >> 54 != 0) return 0;
  // Bit 63 keeps the form nonzero even for input 0 with output 0. Output 5 on input 0x61, not
  // final, gives 0x561 with bit 63 set.
  return std::uint64_t{1} << 63 | std::uint64_t{node.is_final} << 62 | t.out << 8 | t.inp;
}

bool Registry::holds(const NodeCopy& copy, const PendingNode& node) {
  const std::size_t n = node.trans.size();
  if (copy.is_final != node.is_final || copy.final_output != node.final_output || copy.ntrans != n) return false;
  if (n == 1) return copy.one == node.trans[0];
  return std::equal(node.trans.begin(), node.trans.end(), copy.many.get());
}

void Registry::store(NodeCopy& copy, const PendingNode& node) {
  const std::size_t n = node.trans.size();
  if (n == 1) {
    copy.one = node.trans[0];
  } else if (n > 1) {
    // A buffer is kept when a smaller node comes and doubled otherwise: 3 transitions after a
    // capacity of 2 get room for 4. Old contents need no copying, as the new node replaces them.
    if (copy.capacity < n) {
      // Room for the largest node (256 transitions) at most twice over a
      // copy's life: most copies only ever see a few.
      const std::size_t capacity = std::max<std::size_t>(n, std::min<std::size_t>(256, 2 * copy.capacity));
      copy.many = std::make_unique<Transition[]>(capacity);
      copy.capacity = static_cast<std::uint32_t>(capacity);
    }
    std::copy(node.trans.begin(), node.trans.end(), copy.many.get());
  }
  copy.ntrans = static_cast<std::uint16_t>(n);
  copy.is_final = node.is_final;
  copy.final_output = node.final_output;
}

Registry::Cell* Registry::take_oldest(std::size_t first, const PendingNode& node, std::uint64_t hash,
                                      std::uint64_t form) {
  registry_move_to_front(cells_ + first, mru_size_ - 1);
  Cell& cell = cells_[first];
  const std::uint64_t copy = cell.tag & kCopyBits;
  // Until the caller sets the address the cell counts as empty, so lookups pass over it.
  cell.addr = kNoAddress;
  cell.inline_node = form;
  // The copy index stays with the cell. The upper bits become the hash, or 0 for a node held
  // whole, since a hint left by the previous node would not apply.
  cell.tag = (cell.inline_node != 0 ? 0 : hash & ~kCopyBits) | copy;
  if (cell.inline_node != 0) {
    cell.inline_target = node.trans[0].addr;
  } else {
    store(copies_[first + copy], node);
  }
  return &cell;
}

[[gnu::always_inline]] inline Registry::Entry Registry::hit(std::size_t first, std::size_t i) {
  // Read before the move, which puts another cell's contents at i.
  const std::uint64_t addr = cells_[i].addr;
  registry_move_to_front(cells_ + first, i - first);  // the ones before shift back
  return Entry{addr, &cells_[first]};
}

[[gnu::always_inline]] inline std::size_t Registry::holding_whole(std::size_t first, std::uint64_t form, std::uint64_t target) const {
  for (std::size_t i = first; i != first + mru_size_; ++i) {
    const Cell& cell = cells_[i];
    // A form passed in is nonzero, so cells whose node lies in a copy, with inline_node 0, cannot
    // match.
    if (cell.inline_node == form && cell.inline_target == target && cell.addr != kNoAddress) return i;
  }
  return kNone;
}

[[gnu::always_inline]] inline Registry::Entry Registry::find_whole(const PendingNode& node, std::uint64_t form) {
  const std::uint64_t target = node.trans[0].addr;
  // Cleared up front, so a miss leaves no cell for the next find to follow.
  Cell* const below = std::exchange(last_found_, nullptr);
  const bool after_below = below != nullptr && below->addr == target;
  // The bucket the node's parent went to the last time: the node is there
  // when it is the same parent, and then the hash is not needed.
  if (after_below) {
    if (const std::uint64_t hint = below->tag >> kHintShift; hint != 0) {
      const std::size_t first = static_cast<std::size_t>(hint - 1);
      if (const std::size_t i = holding_whole(first, form, target); i != kNone) {
        last_found_ = &cells_[first];
        return hit(first, i);
      }
    }
  }
  const std::uint64_t h = hash(node);
  const std::size_t first = bucket_of(h);
  // Must come before hit or take_oldest: they may shift this same bucket, and below would then
  // point at another node's cell. A first cell of 6 is stored as 7, keeping 0 for no hint.
  if (after_below) below->tag = std::uint64_t{first + 1} << kHintShift | (below->tag & kCopyBits);
  if (const std::size_t i = holding_whole(first, form, target); i != kNone) {
    last_found_ = &cells_[first];
    return hit(first, i);
  }
  return Entry{kNoAddress, take_oldest(first, node, h, form)};
}

// After a miss the caller should set the address through the returned cell before the next lookup,
// which may shift another node into that place. With the table off, the cell is null.
Registry::Entry Registry::find(const PendingNode& node) {
  if (table_size_ == 0 || mru_size_ == 0) return Entry{};
  if (const std::uint64_t form = inline_form(node); form != 0) return find_whole(node, form);
  last_found_ = nullptr;
  const std::uint64_t h = hash(node);
  const std::size_t first = bucket_of(h);
  // The node is compared with a copy of its bucket's row, or copied there on
  // a miss: the row's lines are fetched beside the cells.
  prefetch_copies(first);
  for (std::size_t i = first; i != first + mru_size_; ++i) {
    const Cell& cell = cells_[i];
    // For a node held whole, the tag's upper bits are a hint rather than a hash, and its copy may
    // still describe an earlier node.
    if (cell.addr == kNoAddress || cell.inline_node != 0) continue;
    // Compared by its hash first, as a cell of another node rarely shares it.
    if (((cell.tag ^ h) & ~kCopyBits) == 0 && holds(copies_[first + (cell.tag & kCopyBits)], node)) return hit(first, i);
  }
  // Miss: the least recently used cell takes the node and moves to the front.
  return Entry{kNoAddress, take_oldest(first, node, h, 0)};
}

void Registry::insert_new(std::span<const NewNode> nodes) {
  if (table_size_ == 0 || mru_size_ == 0) return;
  last_found_ = nullptr;
  new_places_.clear();
  // Places can be worked out ahead because a bucket depends only on the node's hash, not on what
  // the table holds.
  for (const NewNode& n : nodes) {
    const std::uint64_t h = hash(*n.node);
    const Place place{h, bucket_of(h), inline_form(*n.node)};
    new_places_.push_back(place);
    __builtin_prefetch(&cells_[place.first]);
    if (place.form == 0) prefetch_copies(place.first);
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Place& place = new_places_[i];
    // Later nodes land in front of earlier ones: three nodes falling in one bucket of two cells
    // leave just the last two.
    take_oldest(place.first, *nodes[i].node, place.hash, place.form)->addr = nodes[i].addr;
  }
}

}  // namespace tessera::fst
