// Helpers shared by the transducer tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/fst/builder.h"
#include "tessera/fst/fst.h"
#include "tessera/fst/stream.h"
#include "tests/support/set_up.h"
#include "tests/support/test_data.h"

namespace tessera::fst::testing {

using ::tessera::testing::bytes_of;
using ::tessera::testing::text_of;

// Builds a transducer from (key, output) pairs given in order.
inline std::vector<std::uint8_t> build(const std::vector<std::pair<std::string, std::uint64_t>>& keys,
                                       FstBuilder::Options options = {}) {
  FstBuilder b = FstBuilder::new_vec(0, options);
  for (const auto& [k, v] : keys) {
    auto r = b.insert(bytes_of(k), v);
    // The message is evaluated just when the check fails, so `error()` is not called on a
    // successful insert. EXPECT is used because ASSERT cannot return from a function that has a
    // result.
    EXPECT_TRUE(r.has_value()) << k << ": " << r.error().message();
  }
  return b.finish_vec();
}

inline Fst open_ok(std::vector<std::uint8_t> bytes) {
  auto fst = Fst::open(std::move(bytes));
  ::tessera::testing::require_set_up(fst);
  // Dereferenced after `require_set_up` has looked at the result, since ASSERT is not usable here
  // either.
  return *fst;
}

// Every (key, output) of a stream, in the order it yields them.
inline std::vector<std::pair<std::string, std::uint64_t>> drain(Streamer& s) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (;;) {
    auto item = s.next();
    EXPECT_TRUE(item.has_value()) << item.error().message();
    // Ends on an error as well as on the end of the stream; after an error the pairs read so far
    // are returned and the test is already marked as failed.
    if (!item || !*item) break;
    out.emplace_back(text_of((*item)->key), (*item)->output);
  }
  return out;
}

inline std::uint64_t u64_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  std::uint64_t v = 0;
  // Low byte first, widened before the shift because a promoted int could not be shifted by 56.
  // The caller must make sure that eight bytes exist at `off`.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[off + i]} << (8 * i);
  return v;
}

}  // namespace tessera::fst::testing
