// The builder's cache of recently written nodes, so that equal nodes (equal
// suffixes of keys, bottom-up) are written once.
//
// A fixed table of `table_size` buckets of `mru_size` cells, most recently used
// first. It is a cache, not a full minimisation: a node is shared only while an
// equal node is still in its bucket.
//
// Every node the builder writes is looked up here, and most of them are the
// single transitions of a key's unshared suffix: a cell is one cache line that
// holds such a node whole, so that a lookup reads nothing but its bucket. Only
// the transitions of a node with two or more lie elsewhere, in the cell's own
// buffer, which a lookup reads once the hash has matched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tessera/fst/node.h"

namespace tessera::fst {

class Registry {
 public:
  class alignas(64) Cell {
   public:
    std::uint64_t addr = kNoAddress;  // kNoAddress: empty

   private:
    friend class Registry;
    std::uint64_t hash = 0;  // hash(node): most cells of a bucket differ in it
    std::uint64_t final_output = 0;
    Transition one;                            // the transition of a node that has one
    std::unique_ptr<Transition[]> many;        // the transitions of a node with two or more
    std::uint32_t capacity = 0;                // of `many`
    std::uint16_t ntrans = 0;
    bool is_final = false;
  };
  static_assert(sizeof(Cell) == 64);

  // What a lookup found: the address of an equal node, or the cell that now
  // holds a copy of the node and must receive its address once it is written.
  struct Entry {
    bool found = false;
    std::uint64_t addr = kNoAddress;
    Cell* cell = nullptr;
  };

  // table_size 0 turns the registry off: every lookup misses, nothing is kept.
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
  static bool holds(const Cell& cell, const PendingNode& node);
  static void store(Cell& cell, const PendingNode& node, std::uint64_t hash);
  // The first cell of the bucket of `hash`.
  Cell* bucket_of(std::uint64_t hash) const {
    return cells_.get() + static_cast<std::size_t>(hash % table_size_) * mru_size_;
  }
  // The bucket's least recently used cell, moved to its front (`first`)
  // holding the node, with no address yet.
  Cell* take_oldest(Cell* first, const PendingNode& node, std::uint64_t hash);

  std::size_t table_size_;
  std::size_t mru_size_;
  std::unique_ptr<Cell[]> cells_;
  std::vector<std::uint64_t> new_hashes_;  // insert_new's, reused
};

}  // namespace tessera::fst
