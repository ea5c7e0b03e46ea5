// The union of several key streams in one sorted pass: each key once, with the
// output of every member stream that holds it.
//
// Members sit in a min-heap ordered by (current key, output); the member number
// takes no part in the order, so the outputs of one key come in increasing
// output order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tessera/fst/fst_error.h"
#include "tessera/fst/stream.h"

namespace tessera::fst {

struct UnionMemberOutput {
  std::uint64_t index = 0;  // member number: position in the list given
  std::uint64_t value = 0;  // that member's output for the key
  friend bool operator==(const UnionMemberOutput&, const UnionMemberOutput&) = default;
};

class FstUnion {
 public:
  // Views valid until the next call.
  struct Item {
    std::span<const std::uint8_t> key;
    std::span<const UnionMemberOutput> outputs;
  };

  static FstResult<FstUnion> create(std::vector<std::unique_ptr<Streamer>> streams);

  FstResult<std::optional<Item>> next();

 private:
  struct Slot {
    std::vector<std::uint8_t> input;
    std::size_t idx = 0;
    std::uint64_t output = 0;
  };

  explicit FstUnion(std::vector<std::unique_ptr<Streamer>> streams);
  // Advances the slot's member; pushes the slot back on the heap when the member
  // yields a key, drops it when the member is exhausted.
  FstResult<void> refill(Slot slot);

  std::vector<std::unique_ptr<Streamer>> streams_;
  std::vector<Slot> heap_;
  std::optional<Slot> cur_slot_;
  std::vector<UnionMemberOutput> outs_;
  std::optional<FstError> error_;
};

}  // namespace tessera::fst
