// The document store: open it, read each document it counts (up to a bound) by id
// and by iteration.
#include "fuzz/fuzz_input.h"
#include "tessera/core/check.h"
#include "tessera/store/store_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessera;
  auto reader = store::StoreReader::open(directory::FileSlice(common::OwnedBytes::copy_of(std::span(data, size))), 4);
  if (!reader) return 0;
  const std::uint32_t probes = std::min<std::uint32_t>(reader->num_docs(), 256);
  for (std::uint32_t d = 0; d < probes; ++d) (void)reader->get(d);
  (void)reader->get_document_bytes(reader->num_docs());
  auto it = reader->iter_raw();
  for (std::uint32_t d = 0; d < probes; ++d) {
    auto doc = it.next();
    if (!doc || !doc->has_value()) break;
  }
  return 0;
}
