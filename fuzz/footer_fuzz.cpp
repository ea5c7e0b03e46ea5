// The footer of every index file: extraction checks it and splits off a body
// that lies inside the file.
#include "fuzz/fuzz_input.h"
#include "tessera/core/check.h"
#include "tessera/directory/footer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessera;
  const directory::FileSlice file(common::OwnedBytes::copy_of(std::span(data, size)));
  if (auto split = directory::footer_extract(file)) {
    TESSERA_CHECK(split->second.len() < file.len(), "the body leaves room for the footer");
  }
  return 0;
}
