// .managed.json: a list that decodes encodes to one that decodes to the same paths.
#include "fuzz/fuzz_input.h"
#include "tessera/core/check.h"
#include "tessera/directory/managed_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessera;
  const tessera::fuzz::FuzzInput in(data, size);
  auto meta = directory::decode_managed_paths(in.rest_text());
  if (!meta) return 0;
  auto written = directory::encode_managed_paths(*meta);
  if (!written) return 0;
  auto again = directory::decode_managed_paths(*written);
  TESSERA_CHECK(again.has_value() && again->managed_paths == meta->managed_paths, "the same paths come back");
  return 0;
}
