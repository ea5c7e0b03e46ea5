// The term-info store: the record of every ordinal it counts either decodes or is
// refused.
#include "fuzz/fuzz_input.h"
#include "tessera/termdict/term_info_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessera;
  auto store = termdict::TermInfoStore::open(common::OwnedBytes::copy_of(std::span(data, size)));
  if (!store) return 0;
  const std::uint64_t probes = std::min<std::uint64_t>(store->num_terms(), 4096);
  for (std::uint64_t t = 0; t < probes; ++t) (void)store->get(t);
  (void)store->get(store->num_terms());
  return 0;
}
