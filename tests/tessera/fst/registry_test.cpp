// The registry of written nodes against a plain most-recently-used list per
// bucket: the same lookups find the same nodes at the same addresses.
#include <deque>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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
    node.trans.push_back(Transition{inp, rng() % 3, 2 + rng() % 4});
    inp = static_cast<std::uint8_t>(inp + 1 + rng() % 2);
  }
  return node;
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
      const PendingNode node = random_node(rng);
      const std::uint64_t fresh = 100 + step;
      const std::optional<std::uint64_t> expected = reference.find(node, fresh);
      const Registry::Entry got = registry.find(node);
      ASSERT_EQ(got.found, expected.has_value()) << "step " << step;
      if (got.found) {
        EXPECT_EQ(got.addr, *expected) << "step " << step;
        ++hits;
      } else {
        ASSERT_NE(got.cell, nullptr);
        got.cell->addr = fresh;
      }
    }
    EXPECT_GT(hits, 200u) << shape.table_size << " x " << shape.mru_size;
  }
}

TEST(FstRegistry, SizeZeroKeepsNothing) {
  Registry registry(0, 2);
  std::mt19937_64 rng(1);
  const PendingNode node = random_node(rng);
  for (int i = 0; i < 3; ++i) {
    const Registry::Entry got = registry.find(node);
    EXPECT_FALSE(got.found);
    EXPECT_EQ(got.cell, nullptr);
  }
}

}  // namespace
}  // namespace tessera::fst
