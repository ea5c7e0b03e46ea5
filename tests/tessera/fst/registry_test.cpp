// The registry of written nodes against a plain most-recently-used list per
// bucket: the same lookups find the same nodes at the same addresses.
#include <deque>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/core/page_pool.h"
#include "tessera/fst/registry.h"

namespace tessera::fst {
namespace {

bool same_node(const PendingNode& a, const PendingNode& b) {
  return a.is_final == b.is_final && a.final_output == b.final_output && a.trans == b.trans;
}

// Each bucket a list of (node, address), most recently used first, at most
// `mru_size` long.
class ListRegistry {
 public:
  ListRegistry(std::size_t table_size, std::size_t mru_size) : mru_size_(mru_size), buckets_(table_size) {}

  // The address of an equal node, moved to the front; or none, and the node
  // goes in front with `fresh` as its address.
  std::optional<std::uint64_t> find(const PendingNode& node, std::uint64_t fresh) {
    auto& bucket = buckets_[Registry::hash(node) % buckets_.size()];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
      if (!same_node(it->first, node)) continue;
      auto hit = *it;
      bucket.erase(it);
      bucket.push_front(hit);
      return hit.second;
    }
    bucket.emplace_front(node, fresh);
    if (bucket.size() > mru_size_) bucket.pop_back();
    return std::nullopt;
  }

 private:
  std::size_t mru_size_;
  std::vector<std::deque<std::pair<PendingNode, std::uint64_t>>> buckets_;
};

// Nodes from a small space, so that equal nodes come back often and unequal
// ones share buckets (and at times hashes of the bucket's cells).
PendingNode random_node(std::mt19937_64& rng) {
  PendingNode node;
  node.is_final = rng() % 3 == 0;
  node.final_output = node.is_final ? rng() % 2 : 0;
  const std::size_t n = rng() % 4;
  std::uint8_t inp = static_cast<std::uint8_t>(rng() % 3);
  for (std::size_t i = 0; i < n; ++i) {
    // Some outputs too large for a node to be held whole in its cell.
    const std::uint64_t out = rng() % 5 == 0 ? (std::uint64_t{1} << 54) + rng() % 2 : rng() % 3;
    node.trans.push_back(Transition{inp, out, 2 + rng() % 4});
    inp = static_cast<std::uint8_t>(inp + 1 + rng() % 2);
  }
  return node;
}

// Looks `node` up in the registry and in the plain list, which must agree on
// whether it is there and at which address; a node missed is given `fresh`
// in its cell, as the builder gives a node it writes. `addr` is the node's
// address either way.
void find_in_both(Registry& registry, ListRegistry& reference, const PendingNode& node, std::uint64_t fresh,
                   bool& found, std::uint64_t& addr) {
  const std::optional<std::uint64_t> expected = reference.find(node, fresh);
  const Registry::Entry got = registry.find(node);
  ASSERT_EQ(got.found(), expected.has_value());
  found = got.found();
  if (got.found()) {
    ASSERT_EQ(got.addr, *expected);
    addr = got.addr;
    return;
  }
  ASSERT_NE(got.cell, nullptr);
  got.cell->addr = fresh;
  addr = fresh;
}

TEST(FstRegistry, FindsWhatAListOfRecentNodesFinds) {
  struct Shape {
    std::size_t table_size, mru_size;
  };
  for (const Shape shape : {Shape{1, 1}, Shape{7, 3}, Shape{10000, 2}, Shape{64, 8}}) {
    std::mt19937_64 rng(shape.table_size * 131 + shape.mru_size);
    Registry registry(shape.table_size, shape.mru_size);
    ListRegistry reference(shape.table_size, shape.mru_size);
    std::size_t hits = 0;
    for (std::uint64_t step = 0; step < 20000; ++step) {
      bool found = false;
      std::uint64_t addr = 0;
      ASSERT_NO_FATAL_FAILURE(find_in_both(registry, reference, random_node(rng), 100 + step, found, addr))
          << "step " << step;
      hits += found ? 1 : 0;
    }
    EXPECT_GT(hits, 200u) << shape.table_size << " x " << shape.mru_size;
  }
}

// Runs of nodes that point at a node just written (an address never seen
// before), handed over at once as the builder does, between lookups of nodes
// seen before: the table ends up as find and the addresses would leave it.
TEST(FstRegistry, NewNodesGoWhereFindWouldPutThem) {
  for (const std::size_t mru_size : {1, 2, 3}) {
    std::mt19937_64 rng(mru_size);
    Registry registry(61, mru_size);
    ListRegistry reference(61, mru_size);
    std::uint64_t next_addr = 1000;
    std::size_t hits = 0;
    for (int round = 0; round < 3000; ++round) {
      bool found = false;
      std::uint64_t addr = 0;
      ASSERT_NO_FATAL_FAILURE(find_in_both(registry, reference, random_node(rng), next_addr, found, addr))
          << "round " << round;
      if (found) {
        ++hits;
      } else {
        ++next_addr;
      }
      std::vector<PendingNode> fresh(rng() % 5);
      std::vector<Registry::NewNode> handed;
      for (PendingNode& node : fresh) {
        node = random_node(rng);
        node.trans.push_back(Transition{255, rng() % 2, next_addr - 1});
        ASSERT_FALSE(reference.find(node, next_addr).has_value());
        handed.push_back({&node, next_addr++});
      }
      registry.insert_new(handed);
    }
    EXPECT_GT(hits, 100u) << mru_size;
  }
}

// Chains as the builder looks them up: each node points at the address the
// lookup of the node before gave, so a lookup after a hit on a node held
// whole first tries the bucket that node's successor went to last time.
// Chains repeat, part ways at different depths (a stale bucket) and are
// pushed out of small tables, with nodes in copies and handed-over new nodes
// among them; every result stays the plain list's.
TEST(FstRegistry, ChainsFindWhatAListFinds) {
  struct Shape {
    std::size_t table_size, mru_size;
  };
  for (const Shape shape : {Shape{7, 2}, Shape{61, 2}, Shape{10000, 2}, Shape{13, 3}}) {
    std::mt19937_64 rng(shape.table_size * 7 + shape.mru_size);
    Registry registry(shape.table_size, shape.mru_size);
    ListRegistry reference(shape.table_size, shape.mru_size);
    std::uint64_t next_addr = 1000;
    std::size_t chained_hits = 0;
    for (int chain = 0; chain < 5000; ++chain) {
      std::uint64_t below = kEmptyAddress;
      bool below_found = false;
      const std::size_t length = 1 + rng() % 6;
      for (std::size_t depth = 0; depth < length; ++depth) {
        PendingNode node;
        node.is_final = rng() % 8 == 0;
        if (rng() % 10 == 0) node.trans.push_back(Transition{0, 0, 2 + rng() % 2});  // a node in a copy
        node.trans.push_back(Transition{static_cast<std::uint8_t>(1 + rng() % 2), rng() % 5 == 0 ? 1u : 0u, below});
        bool found = false;
        ASSERT_NO_FATAL_FAILURE(find_in_both(registry, reference, node, next_addr, found, below))
            << "chain " << chain << " depth " << depth;
        if (found) {
          chained_hits += below_found ? 1 : 0;
        } else {
          ++next_addr;
        }
        below_found = found;
      }
      if (rng() % 3 != 0) continue;
      std::vector<PendingNode> fresh(1 + rng() % 2);
      std::vector<Registry::NewNode> handed;
      for (PendingNode& node : fresh) {
        node.trans.push_back(Transition{static_cast<std::uint8_t>(1 + rng() % 2), 0, next_addr - 1});
        ASSERT_FALSE(reference.find(node, next_addr).has_value());
        handed.push_back({&node, next_addr++});
      }
      registry.insert_new(handed);
    }
    EXPECT_GT(chained_hits, 200u) << shape.table_size << " x " << shape.mru_size;
  }
}

// Buckets are chosen by this remainder: one that differed from % would
// change which nodes the table keeps, and so the transducer's bytes.
TEST(FstRegistry, RemainderByReciprocalIsTheRemainder) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  std::mt19937_64 rng(7);
  for (const std::uint64_t divisor :
       {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{7}, std::uint64_t{10000},
        std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 15, (std::uint64_t{1} << 63) + 1, kMax - 1, kMax}) {
    const unsigned __int128 reciprocal = reciprocal_of(divisor);
    std::vector<std::uint64_t> hashes = {0, 1, divisor - 1, divisor, kMax, kMax - 1, kMax - divisor};
    for (int i = 0; i < 1000; ++i) hashes.push_back(rng());
    for (const std::uint64_t h : hashes) {
      ASSERT_EQ(remainder_by_reciprocal(h, reciprocal, divisor), h % divisor) << h << " % " << divisor;
    }
  }
}

// A table of the default size lives in a block of the page pool: the next
// registry of that size gets the block the last one left, with its cells and
// copies as that one left them, and must behave as on a fresh block.
TEST(FstRegistry, ADefaultSizedTableReusesThePooledBlockOfTheLastOne) {
  core::page_pool::trim();
  std::size_t pooled_after_first = 0;
  for (int round = 0; round < 2; ++round) {
    std::mt19937_64 rng(round == 0 ? 7 : 8);
    {
      Registry registry(10000, 2);
      if (round == 1) {
        EXPECT_LT(core::page_pool::pooled_bytes(), pooled_after_first);
      }
      ListRegistry reference(10000, 2);
      for (std::uint64_t step = 0; step < 20000; ++step) {
        bool found = false;
        std::uint64_t addr = 0;
        ASSERT_NO_FATAL_FAILURE(find_in_both(registry, reference, random_node(rng), 100 + step, found, addr))
            << "round " << round << ", step " << step;
      }
    }
    if (round == 0) pooled_after_first = core::page_pool::pooled_bytes();
    EXPECT_GE(core::page_pool::pooled_bytes(), std::size_t{10000} * 2 * (32 + 64));
  }
}

TEST(FstRegistry, SizeZeroKeepsNothing) {
  Registry registry(0, 2);
  std::mt19937_64 rng(1);
  const PendingNode node = random_node(rng);
  for (int i = 0; i < 3; ++i) {
    const Registry::Entry got = registry.find(node);
    EXPECT_FALSE(got.found());
    EXPECT_EQ(got.cell, nullptr);
  }
}

}  // namespace
}  // namespace tessera::fst
