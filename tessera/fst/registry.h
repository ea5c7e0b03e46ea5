// The builder's cache of recently written nodes, so that equal nodes (equal
// suffixes of keys, bottom-up) are written once.
//
// A fixed table of `table_size` buckets of `mru_size` cells, most recently used
// first. It is a cache, not a full minimisation: a node is shared only while an
// equal node is still in its bucket.
//
// The lookups of a key's suffix form a chain: a node's hash takes in the
// address found for the node below it, so each lookup waits on the one
// before. A cell is 32 bytes, a bucket of the default size one cache line
// (640 KB in all), and it holds the usual node of such a suffix whole: one
// transition with an output below 2^54 and no final output (final or not: a
// key that leads on to longer keys ends at a final one). A lookup of such a
// node reads nothing but its bucket. Any other node is copied into its bucket's row of
// copies, one cache line each (two or more transitions in the copy's own
// buffer), which a lookup reads once the hash has matched; the copies stay
// where they are while the cells change places.
//
// Along such a chain the next node usually is the one that came after the
// same node the last time (the same longer suffix): the cell of a node held
// whole keeps the bucket its successor in the chain went to, and a lookup
// that follows a hit on that cell tries the bucket first, before the hash is
// made. A node held whole is in no other bucket than its own, so a match
// there is the match the hash would find; without one the lookup goes on as
// usual. The chain then waits on one cache line per node rather than on the
// line and the hash.
//
// The cells and the copies lie in one block. A table of the default size or
// larger takes it from the process's page pool: a builder is made for every
// field of every new and merged segment, and a block of about 2 MB from the
// heap for each would scatter the heaps of the many short-lived indexing and
// merge threads; the pool hands the last builder's block to the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tessera/fst/node.h"

namespace tessera::fst {

// hash % divisor by multiplications, without a division: `reciprocal` is
// reciprocal_of(divisor), ceil(2^128 / divisor) mod 2^128. Exact for every
// 64-bit hash and divisor >= 1.
inline unsigned __int128 reciprocal_of(std::uint64_t divisor) {
  return ~static_cast<unsigned __int128>(0) / divisor + 1;
}
inline std::uint64_t remainder_by_reciprocal(std::uint64_t hash, unsigned __int128 reciprocal, std::uint64_t divisor) {
  using U128 = unsigned __int128;
  const U128 fraction = reciprocal * hash;  // hash / divisor, mod 1, in 128 bits
  const U128 low = (static_cast<U128>(static_cast<std::uint64_t>(fraction)) * divisor) >> 64;
  const U128 high = static_cast<U128>(static_cast<std::uint64_t>(fraction >> 64)) * divisor;
  return static_cast<std::uint64_t>((low + high) >> 64);
}

class Registry {
 public:
  // A bucket's cell, what a lookup reads first.
  struct alignas(32) Cell {
    std::uint64_t addr = kNoAddress;  // kNoAddress: empty

   private:
    friend class Registry;
    // The low 16 bits: the index of the cell's copy in the bucket. Above
    // them, for a node in the copy, the rest of hash(node) (most cells of a
    // bucket differ in it); for a node held whole, the first cell + 1 of the
    // bucket that the lookup right after it, of a node pointing at it, went
    // to (0: none yet).
    std::uint64_t tag = 0;
    // The node held whole (see inline_form), or 0 when it lies in the copy.
    std::uint64_t inline_node = 0;
    std::uint64_t inline_target = 0;  // the address its one transition points at
  };
  static_assert(sizeof(Cell) == 32);

  // What a lookup found: the address of an equal node, or the cell that now
  // holds a copy of the node and must receive its address once it is written.
  // Two words, so that find returns it in registers.
  struct Entry {
    std::uint64_t addr = kNoAddress;  // kNoAddress: not found
    Cell* cell = nullptr;
    bool found() const { return addr != kNoAddress; }
  };

  // table_size 0 turns the registry off: every lookup misses, nothing is
  // kept. mru_size is at most 65536.
  Registry(std::size_t table_size, std::size_t mru_size);

  Entry find(const PendingNode& node);

  // A node that find could not hold (it has a transition to a node written
  // after every node the table holds), with the address it was written at.
  struct NewNode {
    const PendingNode* node;
    std::uint64_t addr;
  };
  // What a find of each node in turn followed by the setting of its address
  // does: each takes its bucket's least recently used cell, without a look
  // at the others. The buckets are all brought into cache first, so that
  // their reads overlap rather than wait one after the other.
  void insert_new(std::span<const NewNode> nodes);

  static std::uint64_t hash(const PendingNode& node);

 private:
  static constexpr std::uint64_t kCopyBits = 0xFFFF;
  static constexpr unsigned kHintShift = 16;
  static constexpr std::size_t kNone = ~std::size_t{0};
  // The node of a cell, in its bucket's part of `copies_`.
  class alignas(64) NodeCopy {
   private:
    friend class Registry;
    std::uint64_t final_output = 0;
    Transition one;                      // the transition of a node that has one
    std::unique_ptr<Transition[]> many;  // the transitions of a node with two or more
    std::uint32_t capacity = 0;          // of `many`
    std::uint16_t ntrans = 0;
    bool is_final = false;
  };
  static_assert(sizeof(NodeCopy) == 64);

  // A node with no final output and one transition with an output below
  // 2^54, but for the transition's address: 1 << 63 | is_final << 62 |
  // output << 8 | input byte. 0 for any other node.
  static std::uint64_t inline_form(const PendingNode& node);
  static bool holds(const NodeCopy& copy, const PendingNode& node);
  static void store(NodeCopy& copy, const PendingNode& node);
  // The index of the first cell of the bucket of `hash`, hash % table_size_
  // without a division, which would lengthen every link of the chain.
  std::size_t bucket_of(std::uint64_t hash) const {
    return static_cast<std::size_t>(remainder_by_reciprocal(hash, reciprocal_, table_size_)) * mru_size_;
  }
  // Brings the first copies of the bucket at `first` into cache (as many as
  // a bucket of the default size has).
  void prefetch_copies(std::size_t first) const {
    for (std::size_t i = 0; i < mru_size_ && i < 2; ++i) __builtin_prefetch(&copies_[first + i], 1);
  }
  // The bucket's least recently used cell, moved to its front (index
  // `first`), holding the node (itself or in its copy); with no address yet.
  // `form` is inline_form(node), which the caller has made.
  Cell* take_oldest(std::size_t first, const PendingNode& node, std::uint64_t hash, std::uint64_t form);
  // find for a node held whole, of inline form `form`.
  Entry find_whole(const PendingNode& node, std::uint64_t form);
  // The cell of the bucket at `first` holding the node of inline form
  // `form` whose transition points at `target`, or kNone.
  std::size_t holding_whole(std::size_t first, std::uint64_t form, std::uint64_t target) const;
  // Cell i of the bucket at `first` found: moved to the front.
  Entry hit(std::size_t first, std::size_t i);

  // The block of `count` cells followed by their `count` copies, each built in
  // place and on a cache-line boundary.
  class Storage {
   public:
    explicit Storage(std::size_t count);
    Storage(Storage&& other) noexcept { *this = std::move(other); }
    Storage& operator=(Storage&& other) noexcept;
    ~Storage() { release(); }

    Cell* cells() const { return reinterpret_cast<Cell*>(block_); }
    NodeCopy* copies() const { return reinterpret_cast<NodeCopy*>(block_ + copies_offset_); }

   private:
    void release() noexcept;
    std::uint8_t* block_ = nullptr;
    std::size_t bytes_ = 0;
    std::size_t count_ = 0;
    std::size_t copies_offset_ = 0;
    bool pooled_ = false;
  };

  std::size_t table_size_;
  std::size_t mru_size_;
  unsigned __int128 reciprocal_ = 0;  // reciprocal_of(table_size_)
  Storage storage_;
  Cell* cells_ = nullptr;      // storage_.cells()
  NodeCopy* copies_ = nullptr;  // storage_.copies()
  // Where insert_new puts a node: its hash, the first cell of its bucket
  // and its inline form.
  struct Place {
    std::uint64_t hash;
    std::size_t first;
    std::uint64_t form;
  };
  std::vector<Place> new_places_;  // insert_new's, reused
  // The cell of the node the last find found held whole, until the next
  // call: the node looked up next usually points at it.
  Cell* last_found_ = nullptr;
};

}  // namespace tessera::fst
