// A field's term dictionary: its sorted terms, each mapped to its term ordinal by
// a transducer and, through the term information store, to its TermInfo.
//
//   [transducer bytes] [term information store] [u64 store length]
//
// The transducer's length is what lies before the store. Keys are the value
// bytes of terms (a term without its field and type header).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tessera/common/write.h"
#include "tessera/core/error.h"
#include "tessera/directory/file_slice.h"
#include "tessera/fst/automaton.h"
#include "tessera/fst/builder.h"
#include "tessera/fst/fst.h"
#include "tessera/termdict/term_info.h"
#include "tessera/termdict/term_info_store.h"

namespace tessera::termdict {

class TermStreamer;
class TermStreamerBuilder;

// Writes one dictionary: insert_key when a term starts, insert_value when it
// closes, once each per term, keys in strictly increasing byte order.
class TermDictionaryBuilder {
 public:
  // The transducer header is written to `writer` at once; `writer` must outlive
  // the builder.
  static IoResult<TermDictionaryBuilder> create(common::Write& writer);

  // Gives the key the next ordinal. A duplicate or smaller key fails (kind Other,
  // with the transducer's text) and the ordinal is not used up.
  IoResult<void> insert_key(std::span<const std::uint8_t> key);
  // The TermInfo of the key inserted last.
  IoResult<void> insert_value(const TermInfo& term_info);

  // Writes the rest of the transducer, the store and its length, and flushes.
  IoResult<void> finish();

 private:
  TermDictionaryBuilder(common::Write& writer, fst::FstBuilder fst) : writer_(&writer), fst_(std::move(fst)) {}

  common::Write* writer_;
  fst::FstBuilder fst_;
  TermInfoStoreWriter store_;
  TermOrdinal next_ordinal_ = 0;
};

class TermDictionary {
 public:
  // Opens the dictionary body of a sub-file. Bytes that do not form a dictionary
  // are refused with DataCorruption.
  static Result<TermDictionary> open(const directory::FileSlice& file);

  std::uint64_t num_terms() const { return store_.num_terms(); }

  // The ordinal of `key`, or none when it is not a term of the dictionary.
  Result<std::optional<TermOrdinal>> term_ord(std::span<const std::uint8_t> key) const;
  // The record of an ordinal obtained from this dictionary.
  Result<TermInfo> term_info_from_ord(TermOrdinal ord) const;
  // term_ord, then term_info_from_ord.
  Result<std::optional<TermInfo>> get(std::span<const std::uint8_t> key) const;

  // Streams over the terms in increasing byte order.
  TermStreamerBuilder range() const;
  Result<TermStreamer> stream() const;
  // The terms the automaton accepts.
  Result<TermStreamer> search(std::shared_ptr<const fst::Automaton> automaton) const;

  const fst::Fst& fst() const { return fst_; }

 private:
  TermDictionary(fst::Fst fst, TermInfoStore store) : fst_(std::move(fst)), store_(std::move(store)) {}

  fst::Fst fst_;
  TermInfoStore store_;
};

// The dictionary of a field without terms, built once and shared.
const std::shared_ptr<const TermDictionary>& empty_term_dictionary();

// The engine error for transducer bytes that cannot be read:
// DataCorruption "Fst data is corrupted: " + the error's diagnostic form.
TesseraError fst_corruption(const fst::FstError& error);

}  // namespace tessera::termdict
