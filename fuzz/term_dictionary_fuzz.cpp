// The term dictionary (a transducer from terms to ordinals beside the term-info
// store): open it, stream its terms (no more than it counts), look each one up again.
#include "fuzz/fuzz_input.h"
#include "tessera/core/check.h"
#include "tessera/termdict/term_dictionary.h"
#include "tessera/fst/fst.h"
#include "tessera/termdict/term_streamer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessera;
  auto dict = termdict::TermDictionary::open(directory::FileSlice(common::OwnedBytes::copy_of(std::span(data, size))));
  if (!dict) return 0;
  auto stream = dict->stream();
  if (!stream) return 0;
  std::uint64_t seen = 0;
  while (true) {
    auto more = stream->advance();
    if (!more || !*more) break;
    const std::vector<std::uint8_t> key(stream->key().begin(), stream->key().end());
    TESSERA_CHECK(++seen <= dict->fst().len(), "no more terms than the transducer counts");
    (void)stream->value();
    (void)dict->get(key);
  }
  return 0;
}
