// Streams over the terms of one dictionary, in increasing byte order, each with
// its ordinal; optionally bounded and filtered by an automaton.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tessera/core/error.h"
#include "tessera/fst/stream.h"
#include "tessera/termdict/term_dictionary.h"

namespace tessera::termdict {

class TermStreamer final : public fst::Streamer {
 public:
  // Moves to the next term; false once the terms are exhausted.
  Result<bool> advance();

  // The current term (valid until the next advance) and its ordinal.
  std::span<const std::uint8_t> key() const { return key_; }
  TermOrdinal term_ord() const { return term_ord_; }
  // The current term's record.
  Result<TermInfo> value() const { return dict_.term_info_from_ord(term_ord_); }

  const TermDictionary& dictionary() const { return dict_; }

  // The union's view: (key, ordinal).
  fst::FstResult<std::optional<fst::StreamItem>> next() override { return stream_.next(); }

 private:
  friend class TermStreamerBuilder;
  TermStreamer(TermDictionary dict, fst::FstStream stream) : dict_(std::move(dict)), stream_(std::move(stream)) {}

  TermDictionary dict_;
  fst::FstStream stream_;
  std::span<const std::uint8_t> key_;
  TermOrdinal term_ord_ = 0;
};

class TermStreamerBuilder {
 public:
  explicit TermStreamerBuilder(TermDictionary dict)
      : dict_(std::move(dict)), range_(dict_.fst().range()) {}

  TermStreamerBuilder& ge(std::span<const std::uint8_t> key) { range_.ge(key); return *this; }
  TermStreamerBuilder& gt(std::span<const std::uint8_t> key) { range_.gt(key); return *this; }
  TermStreamerBuilder& le(std::span<const std::uint8_t> key) { range_.le(key); return *this; }
  TermStreamerBuilder& lt(std::span<const std::uint8_t> key) { range_.lt(key); return *this; }
  TermStreamerBuilder& with_automaton(std::shared_ptr<const fst::Automaton> automaton) {
    range_.with_automaton(std::move(automaton));
    return *this;
  }

  Result<TermStreamer> into_stream() const;

 private:
  TermDictionary dict_;
  fst::FstStreamBuilder range_;
};

}  // namespace tessera::termdict
