// The reader of walk_progress.json: any text is a progress or an error, and a
// progress read back from what the writer makes of it is the same progress.
#include "fuzz/fuzz_input.h"
#include "src/walk_metrics/walk_metrics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trovia::walk_metrics;
  const tessera::fuzz::FuzzInput in(data, size);
  auto progress = walk_progress_from_json(in.rest_text());
  if (!progress) return 0;
  const std::string written = walk_progress_to_json(*progress);
  auto again = walk_progress_from_json(written);
  if (!again) __builtin_trap();
  if (walk_progress_to_json(*again) != written) __builtin_trap();
  return 0;
}
