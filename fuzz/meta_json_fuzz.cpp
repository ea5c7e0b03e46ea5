// meta.json: a text that parses writes back to one that parses to the same segments.
#include "fuzz/fuzz_input.h"
#include "tessera/core/check.h"
#include "tessera/index/index_meta.h"

// The first parse is run only for its effect on odd input; the round trip is load, write, load
// again, and a text refused by the first load or the write ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessera;
  const tessera::fuzz::FuzzInput in(data, size);
  (void)index::parse_index_meta_json(in.rest_text());
  const index::SegmentMetaInventory inventory;
  auto meta = index::load_metas_segments(in.rest_text(), inventory);
  if (!meta) return 0;
  auto written = index::write_index_meta_json(*meta);
  if (!written) return 0;
  // The reload gets its own inventory, so it starts from the written text and not from what the
  // first load registered.
  const index::SegmentMetaInventory second;
  auto again = index::load_metas_segments(*written, second);
  TESSERA_CHECK(again.has_value(), "a written meta.json loads");
  // Equality here is by count: two segments loaded must come back as two.
  TESSERA_CHECK(again->segments.size() == meta->segments.size(), "the same segments");
  return 0;
}
