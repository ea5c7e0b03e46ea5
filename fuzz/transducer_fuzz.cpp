// The transducer and its streams. Input (the layout of the damaged file the seeds
// hold): a flags byte, two length-prefixed keys A and B, then the transducer. No
// stream yields more keys than the transducer counts. Order and lookups are only
// exercised: a damaged file may hold transitions out of order, which no reader checks.
#include "fuzz/fuzz_input.h"
#include "tessera/core/check.h"
#include "tessera/fst/fst.h"
#include "tessera/fst/stream.h"

namespace {

using namespace tessera;

// The keys of a stream, or none when the stream turns out corrupt.
std::optional<std::vector<std::vector<std::uint8_t>>> stream_keys(fst::FstResult<fst::FstStream> stream,
                                                                  const fst::Fst& fst) {
  if (!stream) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> keys;
  while (true) {
    auto item = stream->next();
    if (!item) return std::nullopt;
    if (!*item) return keys;
    std::vector<std::uint8_t> key((*item)->key.begin(), (*item)->key.end());
    keys.push_back(std::move(key));
    TESSERA_CHECK(keys.size() <= fst.len(), "a stream yields no more keys than the transducer holds");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessera::fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.take_u8();
  const auto a = in.take_bytes(in.take_u8());
  const auto b = in.take_bytes(in.take_u8());
  auto fst = fst::Fst::open(in.rest_vec());
  if (!fst) return 0;

  const auto all = stream_keys(fst->stream(), *fst);
  if (all) {
    for (const auto& key : *all) {
      (void)fst->get(key);
    }
  }
  auto builder = fst->range();
  if (flags & 1) builder.ge(a);
  if (flags & 2) builder.le(b);
  (void)stream_keys(builder.into_stream(), *fst);
  return 0;
}
