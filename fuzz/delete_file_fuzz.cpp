// The body of a delete file: the alive set iterates ascending ids below its
// maximum, as many as it counts alive.
#include "fuzz/fuzz_input.h"
#include "tessera/common/alive_bitset.h"
#include "tessera/core/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessera;
  auto alive = common::open_alive_bitset(common::OwnedBytes::copy_of(std::span(data, size)));
  if (!alive) return 0;
  std::uint64_t count = 0;
  std::optional<std::uint32_t> last;
  auto it = alive->iter_alive();
  while (auto doc = it.next()) {
    TESSERA_CHECK(*doc < alive->max_value() && (!last || *doc > *last), "alive ids ascend below the maximum");
    TESSERA_CHECK(alive->is_alive(*doc), "an iterated id is alive");
    last = doc;
    ++count;
  }
  TESSERA_CHECK(count == alive->num_alive_docs(), "the alive count matches the bits");
  return 0;
}
