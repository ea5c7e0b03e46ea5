/*
 * Builds and opens a dictionary made of a transducer, which maps a key to its ordinal, and a term
 * info store, which maps that ordinal to a TermInfo. The builder sends transducer bytes to the
 * writer while it holds the term infos in memory, and finish appends them with their length.
 * Opening works backwards from that length to split the file. A lookup asks the transducer first
 * and then the store, so both parts must agree on the number of terms.
 */
#include "tessera/termdict/term_dictionary.h"

#include <fmt/format.h>

#include "tessera/common/endian.h"
#include "tessera/core/poison_lock.h"
#include "tessera/termdict/term_streamer.h"

namespace tessera::termdict {
namespace {

// Every error of the transducer builder, a failure of its sink included, becomes an
// I/O error of kind Other with the transducer error's text: callers tell the builder's
// failures from those of the store written after it by that kind.
IoError builder_error(const fst::FstError& e) { return IoError::other(e.message()); }

}  // namespace

TesseraError fst_corruption(const fst::FstError& error) {
  return TesseraError::data_corruption("Fst data is corrupted: " + error.debug());
}

IoResult<TermDictionaryBuilder> TermDictionaryBuilder::create(common::Write& writer) {
  auto fst = fst::FstBuilder::new_writer(writer, 0);
  if (!fst) return std::unexpected(builder_error(fst.error()));
  return TermDictionaryBuilder(writer, std::move(*fst));
}

IoResult<void> TermDictionaryBuilder::insert_key(std::span<const std::uint8_t> key) {
  // The ordinal is the value stored under the key. next_ordinal_ also serves as the number of
  // accepted keys, which insert_value and finish compare with the store.
  if (auto r = fst_.insert(key, next_ordinal_); !r) return std::unexpected(builder_error(r.error()));
  ++next_ordinal_;
  return {};
}

IoResult<void> TermDictionaryBuilder::insert_value(const TermInfo& term_info) {
  // After three keys, a term info is taken while the store holds two and refused once it holds
  // three.
  if (store_.num_terms() >= next_ordinal_) {
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "term info given without a key"));
  }
  return store_.write_term_info(term_info);
}

IoResult<void> TermDictionaryBuilder::finish() {
  if (store_.num_terms() != next_ordinal_) {
    return std::unexpected(IoError(IoErrorKind::InvalidInput,
                                   fmt::format("term dictionary with {} keys but {} term infos", next_ordinal_,
                                               store_.num_terms())));
  }
  // The transducer must be complete before the store is written, since both go to the same writer
  // and open expects the transducer first. The store length follows last because it is known only
  // after serialising.
  if (auto r = fst_.finish(); !r) return std::unexpected(builder_error(r.error()));
  const std::uint64_t store_len = TESSERA_TRY(store_.serialize(*writer_));
  TESSERA_TRY_VOID(writer_->write_u64_le(store_len));
  return writer_->flush();
}

Result<TermDictionary> TermDictionary::open(const directory::FileSlice& file) {
  const std::uint64_t len = file.len();
  // Without this test, len - 8 would wrap around for a shorter file.
  if (len < 8) {
    return std::unexpected(
        TesseraError::data_corruption(fmt::format("Term dictionary of {} bytes has no store length", len)));
  }
  const common::OwnedBytes footer = TESSERA_TRY(file.read_bytes_slice(len - 8, len));
  const std::uint64_t store_len = common::load_u64_le(footer.data());
  if (store_len > len - 8) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("Term dictionary of {} bytes claims a term info store of {} bytes", len, store_len)));
  }
  // A file of 1000 bytes with a store of 300 has its transducer in 0..692, its store in 692..992
  // and the length in the last 8 bytes.
  const std::uint64_t fst_len = len - 8 - store_len;
  common::OwnedBytes fst_bytes = TESSERA_TRY(file.read_bytes_slice(0, fst_len));
  auto fst = fst::Fst::open(std::move(fst_bytes));
  if (!fst) return std::unexpected(fst_corruption(fst.error()));
  common::OwnedBytes store_bytes = TESSERA_TRY(file.read_bytes_slice(fst_len, len - 8));
  TermInfoStore store = TESSERA_TRY(TermInfoStore::open(std::move(store_bytes)));
  // Ordinals count up from 0, so equal counts leave a record for each key. An ordinal misread from
  // damaged bytes can still be too large, which the store's get refuses.
  if (store.num_terms() != fst->len()) {
    return std::unexpected(TesseraError::data_corruption(fmt::format(
        "Term dictionary with {} keys but {} term infos", fst->len(), store.num_terms())));
  }
  return TermDictionary(std::move(*fst), std::move(store));
}

Result<std::optional<TermOrdinal>> TermDictionary::term_ord(std::span<const std::uint8_t> key) const {
  auto ord = fst_.get(key);
  if (!ord) return std::unexpected(fst_corruption(ord.error()));
  // Two levels of result: an error means unreadable transducer bytes, while an empty optional
  // means the key is absent.
  return *ord;
}

Result<TermInfo> TermDictionary::term_info_from_ord(TermOrdinal ord) const { return store_.get(ord); }

Result<std::optional<TermInfo>> TermDictionary::get(std::span<const std::uint8_t> key) const {
  const std::optional<TermOrdinal> ord = TESSERA_TRY(term_ord(key));
  if (!ord) return std::optional<TermInfo>();
  return TESSERA_TRY(store_.get(*ord));
}

TermStreamerBuilder TermDictionary::range() const { return TermStreamerBuilder(*this); }

Result<TermStreamer> TermDictionary::stream() const { return range().into_stream(); }

Result<TermStreamer> TermDictionary::search(std::shared_ptr<const fst::Automaton> automaton) const {
  return range().with_automaton(std::move(automaton)).into_stream();
}

// Never destroyed: merge threads still running while the process exits may
// take a reference after static destructors have run.
const std::shared_ptr<const TermDictionary>& empty_term_dictionary() {
  // The language runs this initialiser once even when several threads arrive together; the others
  // wait for it to end.
  static const auto* const empty = new std::shared_ptr<const TermDictionary>([] {
    common::VecWriter out;
    auto builder = TermDictionaryBuilder::create(out);
    // A failed create is carried into `finished`, so one test covers both steps. finish must come
    // before out.take(), because the builder writes through a pointer to `out`.
    auto finished = builder ? builder->finish() : IoResult<void>(std::unexpected(builder.error()));
    if (!finished) core::abort_with("building the empty term dictionary in memory failed");
    auto dict = TermDictionary::open(directory::FileSlice(out.take()));
    if (!dict) core::abort_with("opening the empty term dictionary failed");
    return std::make_shared<const TermDictionary>(std::move(*dict));
  }());
  return *empty;
}

}  // namespace tessera::termdict
