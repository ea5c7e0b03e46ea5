/*
 * Rebuilds the inverted index of each indexed field by walking the term dictionaries of all
 * segments together. For each term the old posting lists are opened, their live documents counted,
 * and the documents written under their new ids; a term left with no live document is dropped. The
 * count comes first because the term is opened with its document frequency. For facet fields the
 * pass also records which merged ordinal each old term received, and those maps are the result
 * that the fast field step needs.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "tessera/fieldnorm/code.h"
#include "tessera/indexer/merger_steps.h"
#include "tessera/log/log.h"
#include "tessera/postings/doc_set.h"
#include "tessera/termdict/term_merger.h"

namespace tessera::indexer {

namespace {

// Marks an old document that has no place in the merged segment. New ids stay below 2^31, so none
// can equal it.
constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

// What the postings of a field record: the indexing option of a text or JSON
// field, document ids for every other kind.
schema::IndexRecordOption record_option_of(const schema::FieldEntry& entry) {
  if (entry.type() == schema::Type::Text || entry.type() == schema::Type::JsonObject) return *entry.index_record_option();
  return schema::IndexRecordOption::Basic;
}

// The field's total token count in the merged segment. Segments without
// deletes add their stored total. Segments with deletes add the lengths of
// their live documents when the field's norms hold the token counts (text
// fields), otherwise their total in proportion to the live documents: the
// other kinds record no lengths in their norms, and summing those would give 0
// tokens for documents that do hold values.
Result<std::uint64_t> estimate_total_num_tokens(const IndexMerger& merger, schema::Field field,
                                                std::span<const std::shared_ptr<const postings::InvertedIndexReader>> inverted) {
  // This decides the method only for segments with deletes; the stored total is exact enough to
  // add as it is when nothing was deleted.
  const bool norms_count_tokens = merger.schema().entry_of(field).type() == schema::Type::Text;
  std::uint64_t total = 0;
  for (std::size_t ord = 0; ord < merger.readers().size(); ++ord) {
    const reader::SegmentReader& reader = merger.readers()[ord];
    const std::uint64_t stored = inverted[ord]->total_num_tokens();
    if (reader.alive_bitset() == nullptr) {
      total += stored;
      continue;
    }
    std::optional<fieldnorm::FieldNormReader> norms;
    if (norms_count_tokens) norms = TESSERA_TRY(reader.fieldnorm_readers().get_field(field));
    total += norms ? live_tokens_from_fieldnorms(*norms, reader.max_doc(), reader.alive_bitset())
                   : proportional_tokens(stored, reader.num_docs(), reader.max_doc());
  }
  return total;
}

// One document held back until its term can be sorted. It owns its positions because the view it
// is filled from lasts only until the list moves on.
struct PendingDoc {
  std::uint32_t doc;
  std::uint32_t term_freq;
  std::vector<std::uint32_t> positions;
};

// Buffers reused across the terms of a field.
struct FieldBuffers {
  std::vector<std::uint32_t> deltas = std::vector<std::uint32_t>(512, 0);
  // Pairs of segment ordinal and opened list, refilled for each term with just the lists that have
  // a live document.
  std::vector<std::pair<std::uint32_t, postings::SegmentPostings>> kept;
  std::vector<PendingDoc> pending;
};

Result<void> write_postings_for_field(const IndexMerger& merger, schema::Field field,
                                      postings::InvertedIndexSerializer& serializer,
                                      const fieldnorm::FieldNormReaders& fieldnorm_readers,
                                      const MergeDocIdMapping& mapping, TermOrdinalMappings& term_ordinals) {
  StepTimer timer("write-postings-for-field");
  const schema::FieldEntry& entry = merger.schema().entry_of(field);
  const auto readers = merger.readers();

  std::vector<std::shared_ptr<const postings::InvertedIndexReader>> inverted;
  std::vector<termdict::TermStreamer> streams;
  inverted.reserve(readers.size());
  streams.reserve(readers.size());
  for (const auto& reader : readers) {
    inverted.push_back(TESSERA_TRY(reader.inverted_index_for_field(field)));
    streams.push_back(TESSERA_TRY(inverted.back()->terms().stream()));
  }
  TermOrdinalMapping* ordinals = nullptr;
  if (entry.type() == schema::Type::Facet) {
    // Creates the field's entry in the shared result and fills it in place. The zeros set below
    // remain for terms that do not reach the merged dictionary.
    ordinals = &term_ordinals[field];
    ordinals->resize(readers.size());
    for (std::size_t ord = 0; ord < readers.size(); ++ord) {
      (*ordinals)[ord].assign(inverted[ord]->terms().num_terms(), 0);
    }
  }
  auto terms = TESSERA_TRY(termdict::TermMerger::create(std::move(streams)));

  std::vector<std::vector<std::uint32_t>> old_to_new(readers.size());
  // Inverts the mapping into one table per segment, since postings name old ids. Entries {0, 0},
  // {2, 0}, {1, 1} as {doc, ordinal} give segment 0 the table 0, absent, 1 and segment 1 the table
  // absent, 2. Tables are sized by max_doc, so deleted documents have a slot too and keep the
  // absent mark.
  for (std::size_t ord = 0; ord < readers.size(); ++ord) old_to_new[ord].assign(readers[ord].max_doc(), kAbsent);
  for (std::uint32_t new_doc = 0; new_doc < mapping.entries.size(); ++new_doc) {
    const fastfield::DocAddressInSegment& e = mapping.entries[new_doc];
    old_to_new[e.segment_ord][e.doc] = new_doc;
  }

  const std::uint64_t total_tokens = TESSERA_TRY(estimate_total_num_tokens(merger, field, inverted));
  // These are the merged segment's norms, indexed by new doc id, unlike the per-segment norms used
  // for the token estimate.
  auto field_norms = TESSERA_TRY(fieldnorm_readers.get_field(field));
  auto field_serializer =
      TESSERA_TRY(from_io(serializer.open_field_postings_serializer(field, total_tokens, std::move(field_norms))));
  const schema::IndexRecordOption option = record_option_of(entry);
  const bool with_positions = schema::has_positions(option);

  FieldBuffers buf;
  while (TESSERA_TRY(terms.advance())) {
    buf.kept.clear();
    std::uint64_t doc_freq = 0;
    for (const termdict::SegmentTermOrdinal& at : terms.current_pairs()) {
      const auto ord = static_cast<std::uint32_t>(at.segment_ord);
      const auto info = TESSERA_TRY(terms.dictionary(ord).term_info_from_ord(at.term_ord));
      auto list = TESSERA_TRY(inverted[ord]->read_postings(info, option));
      // Counted on a copy: the list itself is walked below.
      const auto* alive = readers[ord].alive_bitset();
      // The frequency covers live documents only, so it agrees with the number of documents
      // written further down, where deleted ones are skipped.
      const std::uint32_t live = alive ? list.alive_doc_freq(*alive) : list.size_hint();
      if (live == 0) continue;
      doc_freq += live;
      buf.kept.emplace_back(ord, std::move(list));
    }
    // Skipping before new_term keeps the term out of the merged dictionary, and it uses up no
    // ordinal.
    if (doc_freq == 0) continue;

    const std::uint64_t new_ord =
        TESSERA_TRY(from_io(field_serializer.new_term(terms.key(), static_cast<std::uint32_t>(doc_freq))));
    if (ordinals != nullptr) {
      // Covers every segment that has the term, including those whose list was left out for want
      // of live documents.
      for (const termdict::SegmentTermOrdinal& at : terms.current_pairs()) (*ordinals)[at.segment_ord][at.term_ord] = new_ord;
    }
    for (auto& [ord, list] : buf.kept) {
      for (postings::DocId doc = list.doc(); doc != postings::TERMINATED; doc = list.advance()) {
        // Doc ids come from the segment's file, so the range is checked before the id is used as
        // an index.
        if (doc >= old_to_new[ord].size()) {
          return std::unexpected(TesseraError::data_corruption(
              fmt::format("posting list holds doc {} beyond the segment's {} documents", doc, old_to_new[ord].size())));
        }
        const std::uint32_t new_doc = old_to_new[ord][doc];
        if (new_doc == kAbsent) continue;
        // The positions stay in the cursor's buffer until it moves.
        std::span<const std::uint32_t> positions;
        if (with_positions) positions = TESSERA_TRY(list.positions_view(0));
        // With stacked segments new ids rise along each list and from one ordinal to the next, so
        // documents can be written as they are read. This relies on the lists being kept in
        // ascending segment order.
        if (mapping.is_trivial) {
          field_serializer.write_doc(new_doc, list.term_freq(), position_deltas(buf.deltas, positions));
        } else {
          buf.pending.push_back({new_doc, list.term_freq(), {positions.begin(), positions.end()}});
        }
      }
    }
    if (!mapping.is_trivial) {
      // Each list is ascending by itself, but the lists interleave: new ids 0, 3 from one segment
      // and 1, 2 from another must be written as 0, 1, 2, 3. New ids are unique, so an unstable
      // sort is enough.
      std::sort(buf.pending.begin(), buf.pending.end(),
                [](const PendingDoc& a, const PendingDoc& b) { return a.doc < b.doc; });
      for (const PendingDoc& p : buf.pending) {
        field_serializer.write_doc(p.doc, p.term_freq, position_deltas(buf.deltas, p.positions));
      }
      // Emptied for the next term; otherwise its documents would be written again under that term.
      buf.pending.clear();
    }
    TESSERA_TRY_VOID(field_serializer.close_term());
  }
  TESSERA_TRY_VOID(std::move(field_serializer).close());
  return {};
}

}  // namespace

// Turns ascending positions into gaps, the first counted from 0: 3, 7, 12 becomes 3, 4, 5. The
// result is a view into the buffer, valid until the next call with that buffer, so it must be used
// up first. The buffer only grows, and no positions give an empty view.
std::span<const std::uint32_t> position_deltas(std::vector<std::uint32_t>& buffer,
                                               std::span<const std::uint32_t> positions) {
  if (buffer.size() < positions.size()) buffer.resize(positions.size(), 0);
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    buffer[i] = positions[i] - previous;
    previous = positions[i];
  }
  return std::span<const std::uint32_t>(buffer).first(positions.size());
}

// Counts documents per norm id first, then decodes each of the 256 ids once and multiplies: three
// live documents whose id decodes to 12 add 36. A null alive set counts every document below
// max_doc.
std::uint64_t live_tokens_from_fieldnorms(const fieldnorm::FieldNormReader& fieldnorms, std::uint32_t max_doc,
                                          const common::AliveBitSet* alive) {
  std::array<std::uint64_t, 256> counts{};
  for (std::uint32_t doc = 0; doc < max_doc; ++doc) {
    if (alive == nullptr || alive->is_alive(doc)) ++counts[fieldnorms.fieldnorm_id(doc)];
  }
  std::uint64_t total = 0;
  for (std::size_t id = 0; id < counts.size(); ++id) {
    total += counts[id] * fieldnorm::id_to_fieldnorm(static_cast<std::uint8_t>(id));
  }
  return total;
}

std::uint64_t proportional_tokens(std::uint64_t total, std::uint32_t live, std::uint32_t max_doc) {
  if (max_doc == 0) return 0;
  // The ratio is formed in floating point, so total times live cannot overflow an integer. A total
  // of 1000 with 30 of 40 documents live gives 750, and fractions are cut off at the end.
  const double estimate = static_cast<double>(total) * (static_cast<double>(live) / static_cast<double>(max_doc));
  if (!(estimate > 0.0)) return 0;
  // The constant is 2^64, the first value that no longer fits; converting it or anything larger
  // would be undefined. A total near the 64-bit maximum can round up to it.
  if (estimate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(estimate);
}

Result<TermOrdinalMappings> write_postings(const IndexMerger& merger, postings::InvertedIndexSerializer& serializer,
                                           const fieldnorm::FieldNormReaders& fieldnorm_readers,
                                           const MergeDocIdMapping& mapping) {
  // Receives an entry for each indexed facet field and stays empty when there are none.
  TermOrdinalMappings term_ordinals;
  for (const auto& [field, entry] : merger.schema().entries()) {
    if (!entry->is_indexed()) continue;
    TESSERA_TRY_VOID(write_postings_for_field(merger, field, serializer, fieldnorm_readers, mapping, term_ordinals));
  }
  return term_ordinals;
}

}  // namespace tessera::indexer
