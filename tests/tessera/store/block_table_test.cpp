#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "tessera/store/block_table.h"
#include "tessera/store/checkpoint.h"

namespace tessera::store {
namespace {

// Blocks of the given numbers of documents, one after the other from doc 0.
std::vector<Checkpoint> blocks_of(const std::vector<std::uint32_t>& sizes, std::uint32_t first_doc = 0) {
  std::vector<Checkpoint> out;
  std::uint32_t doc = first_doc;
  std::uint64_t byte = 0;
  for (std::uint32_t n : sizes) {
    out.push_back({doc, doc + n, byte, byte + 10});
    doc += n;
    byte += 10;
  }
  return out;
}

// The place of the first block whose doc end is above `doc`, by a plain
// search; -1 for none.
std::ptrdiff_t first_above(const std::vector<Checkpoint>& blocks, std::uint32_t doc) {
  auto it = std::partition_point(blocks.begin(), blocks.end(), [doc](const Checkpoint& c) { return c.doc_end <= doc; });
  return it == blocks.end() ? -1 : it - blocks.begin();
}

// The place of what the table finds for `doc`; -1 for nothing.
std::ptrdiff_t found_by(const BlockTable& table, std::uint32_t doc) {
  const Checkpoint* found = table.find(doc);
  return found ? found - table.blocks().data() : -1;
}

TEST(BlockTable, FindsWhatSearchingTheBlocksFinds) {
  std::vector<std::uint32_t> skewed(300, 1);
  skewed.push_back(100000);  // one bucket holding the ends of 300 blocks
  std::vector<std::uint32_t> even(1000, 64);
  std::vector<std::uint32_t> varied;
  for (std::uint32_t i = 0; i < 700; ++i) varied.push_back(1 + (i * 37) % 90);
  struct Case {
    const char* name;
    std::vector<Checkpoint> blocks;
  };
  const Case cases[] = {
      {"no blocks", {}},
      {"one block", blocks_of({5})},
      {"one document per block", blocks_of(std::vector<std::uint32_t>(50, 1))},
      {"blocks of the same size", blocks_of(even)},
      {"blocks of varied sizes", blocks_of(varied)},
      {"many small blocks before a large one", blocks_of(skewed)},
      {"empty blocks first, between and last", blocks_of({0, 0, 3, 0, 7, 0, 0, 1, 0})},
      {"only empty blocks", blocks_of({0, 0, 0})},
      {"layer 0 starting past doc 0", blocks_of({4, 4, 9}, 10)},
  };
  for (const auto& c : cases) {
    const BlockTable table(c.blocks);
    EXPECT_EQ(table.blocks(), c.blocks) << c.name;
    const std::uint32_t end = c.blocks.empty() ? 0 : c.blocks.back().doc_end;
    for (std::uint32_t d = 0; d < end + 3; ++d) {
      ASSERT_EQ(found_by(table, d), first_above(c.blocks, d)) << c.name << " " << d;
    }
  }
}

TEST(BlockTable, DocumentIdsNearTheTop) {
  // Wide blocks at the top of the id range: buckets are wide too, and the
  // table stays small.
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::vector<Checkpoint> blocks = blocks_of({kMax - 10, 3, 6, 1});
  const BlockTable table(blocks);
  for (std::uint32_t d : {0u, 1u, kMax / 2, kMax - 11, kMax - 10, kMax - 8, kMax - 7, kMax - 2, kMax - 1, kMax}) {
    EXPECT_EQ(found_by(table, d), first_above(blocks, d)) << d;
  }
}

}  // namespace
}  // namespace tessera::store
