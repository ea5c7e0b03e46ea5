/*
 * Steps an FST stream, taking each item's output as the term's ordinal.
 */
#include "tessera/termdict/term_streamer.h"

namespace tessera::termdict {

Result<bool> TermStreamer::advance() {
  auto item = stream_.next();
  if (!item) return std::unexpected(fst_corruption(item.error()));
  if (!*item) return false;
  key_ = (*item)->key;
  term_ord_ = (*item)->output;
  return true;
}

// The stream gets its own copy of the dictionary, so the builder keeps its own.
Result<TermStreamer> TermStreamerBuilder::into_stream() const {
  auto stream = range_.into_stream();
  if (!stream) return std::unexpected(fst_corruption(stream.error()));
  return TermStreamer(dict_, std::move(*stream));
}

}  // namespace tessera::termdict
