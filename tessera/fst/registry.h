// The builder's cache of recently written nodes, so that equal nodes (equal
// suffixes of keys, bottom-up) are written once.
//
// A fixed table of `table_size` buckets of `mru_size` cells, most recently used
// first. It is a cache, not a full minimisation: a node is shared only while an
// equal node is still in its bucket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessera/fst/node.h"

namespace tessera::fst {

class Registry {
 public:
  struct Cell {
    PendingNode node;
    std::uint64_t addr = kNoAddress;  // kNoAddress: empty
    std::uint64_t hash = 0;           // hash(node): most cells of a bucket differ in it
  };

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

  static std::uint64_t hash(const PendingNode& node);

 private:
  std::size_t table_size_;
  std::size_t mru_size_;
  std::vector<Cell> cells_;
};

}  // namespace tessera::fst
