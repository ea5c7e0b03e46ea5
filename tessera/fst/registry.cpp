#include "tessera/fst/registry.h"

#include <algorithm>
#include <utility>

#include "tessera/core/check.h"
#include "tessera/core/os.h"

namespace tessera::fst {
namespace {

constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// A table of this size or more (the default one is 1.9 MB) lies in mapped
// pages advised to be huge and populated at once: its lookups land all over
// it, each one waiting on the one before, and on 4 KB pages most of them
// would also miss the first-level address translation cache. The builder of
// every field of every commit makes one, and a single fault maps it.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMappedStorage = std::size_t{1} << 20;

// Moves at[i] to at[0], shifting at[0 .. i) one place back.
template <typename T>
void registry_move_to_front(T* at, std::size_t i) {
  T moved = std::move(at[i]);
  for (; i > 0; --i) at[i] = std::move(at[i - 1]);
  at[0] = std::move(moved);
}

}  // namespace

Registry::Registry(std::size_t table_size, std::size_t mru_size)
    : table_size_(table_size), mru_size_(mru_size), reciprocal_(table_size == 0 ? 0 : reciprocal_of(table_size)) {
  TESSERA_CHECK(mru_size <= kCopyBits + 1, "a registry bucket has at most 65536 cells");
  const std::size_t n = table_size * mru_size;
  const std::size_t copies_at = (n * sizeof(Cell) + alignof(NodeCopy) - 1) / alignof(NodeCopy) * alignof(NodeCopy);
  const std::size_t bytes = copies_at + n * sizeof(NodeCopy);
  if (bytes >= kMappedStorage) {
    const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (auto pages = core::os::map_aligned_pages(size, kHugePage)) {
      core::os::advise_huge_pages(*pages, size);
      core::os::populate_pages(*pages, size);
      storage_ = *pages;
      storage_size_ = size;
      mapped_ = true;
    }
  }
  if (storage_ == nullptr) {
    storage_size_ = bytes;
    storage_ = static_cast<std::uint8_t*>(::operator new(bytes == 0 ? 1 : bytes, std::align_val_t{64}));
  }
  cells_ = reinterpret_cast<Cell*>(storage_);
  copies_ = reinterpret_cast<NodeCopy*>(storage_ + copies_at);
  for (std::size_t i = 0; i < n; ++i) new (&cells_[i]) Cell{};
  for (std::size_t i = 0; i < n; ++i) cells_[i].tag = i % mru_size;
  for (std::size_t i = 0; i < n; ++i) new (&copies_[i]) NodeCopy{};
}

Registry::~Registry() { release(); }

Registry::Registry(Registry&& other) noexcept
    : table_size_(other.table_size_),
      mru_size_(other.mru_size_),
      reciprocal_(other.reciprocal_),
      storage_(std::exchange(other.storage_, nullptr)),
      storage_size_(other.storage_size_),
      mapped_(other.mapped_),
      cells_(std::exchange(other.cells_, nullptr)),
      copies_(std::exchange(other.copies_, nullptr)),
      new_hashes_(std::move(other.new_hashes_)) {
  other.table_size_ = 0;
}

Registry& Registry::operator=(Registry&& other) noexcept {
  if (this != &other) {
    release();
    table_size_ = std::exchange(other.table_size_, 0);
    mru_size_ = other.mru_size_;
    reciprocal_ = other.reciprocal_;
    storage_ = std::exchange(other.storage_, nullptr);
    storage_size_ = other.storage_size_;
    mapped_ = other.mapped_;
    cells_ = std::exchange(other.cells_, nullptr);
    copies_ = std::exchange(other.copies_, nullptr);
    new_hashes_ = std::move(other.new_hashes_);
  }
  return *this;
}

void Registry::release() noexcept {
  if (storage_ == nullptr) return;
  for (std::size_t i = 0; i < table_size_ * mru_size_; ++i) copies_[i].~NodeCopy();
  if (mapped_) {
    core::os::unmap_pages(storage_, storage_size_);
  } else {
    ::operator delete(storage_, std::align_val_t{64});
  }
  storage_ = nullptr;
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
  if (t.out >> 54 != 0) return 0;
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

Registry::Cell* Registry::take_oldest(std::size_t first, const PendingNode& node, std::uint64_t hash) {
  registry_move_to_front(cells_ + first, mru_size_ - 1);
  Cell& cell = cells_[first];
  const std::uint64_t copy = cell.tag & kCopyBits;
  cell.addr = kNoAddress;
  cell.tag = (hash & ~kCopyBits) | copy;
  cell.inline_node = inline_form(node);
  if (cell.inline_node != 0) {
    cell.inline_target = node.trans[0].addr;
  } else {
    store(copies_[first + copy], node);
  }
  return &cell;
}

Registry::Entry Registry::find(const PendingNode& node) {
  if (table_size_ == 0 || mru_size_ == 0) return Entry{};
  const std::uint64_t h = hash(node);
  const std::uint64_t form = inline_form(node);
  const std::uint64_t target = form != 0 ? node.trans[0].addr : 0;
  const std::size_t first = bucket_of(h);
  // A node not held whole is compared with a copy of its bucket's row, or
  // copied there on a miss: the row's lines are fetched beside the cells.
  if (form == 0) prefetch_copies(first);
  for (std::size_t i = first; i != first + mru_size_; ++i) {
    const Cell& cell = cells_[i];
    if (cell.addr == kNoAddress || cell.inline_node != form) continue;
    // A node held whole is compared whole; another by its hash first, as a
    // cell of another node rarely shares it.
    const bool equal = form != 0 ? cell.inline_target == target
                                 : ((cell.tag ^ h) & ~kCopyBits) == 0 &&
                                       holds(copies_[first + (cell.tag & kCopyBits)], node);
    if (equal) {
      const std::uint64_t addr = cell.addr;
      registry_move_to_front(cells_ + first, i - first);  // the ones before shift back
      return Entry{true, addr, &cells_[first]};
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
    __builtin_prefetch(&cells_[bucket_of(h)]);
    if (inline_form(*n.node) == 0) prefetch_copies(bucket_of(h));
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    take_oldest(bucket_of(new_hashes_[i]), *nodes[i].node, new_hashes_[i])->addr = nodes[i].addr;
  }
}

}  // namespace tessera::fst
