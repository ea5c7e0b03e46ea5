/*
 * Writes the column data of the merged segment, field by field in schema order, with values
 * arranged by the document mapping. Single-valued columns are one sub-column; multi-valued and
 * bytes fields are an offsets column at index 0 followed by their content at index 1. Both are
 * derived from the same mapping entries, so an offset is right only while the two passes visit
 * documents in the same order. Facet values are also translated from segment term ordinals to
 * merged ones, using and then discarding the maps left by the postings step.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "tessera/fastfield/merge_sources.h"
#include "tessera/indexer/merger_steps.h"
#include "tessera/log/log.h"

namespace tessera::indexer {

namespace {


// The values of the merged documents of a multi-valued column, back to back:
// position p belongs to the document whose offsets range holds it. Consecutive
// positions reuse the document last read. Facet ordinals go through the term
// ordinal maps.
class MergedMultiValueSource final : public fastfield::FastFieldValueSource {
 public:
  // Keeps views, not copies: the columns, entries, offsets and ordinal map must outlive the
  // source. A null ordinal map means values pass through unchanged.
  MergedMultiValueSource(std::span<const fastfield::MultiValuedFastFieldReader> columns,
                         std::span<const fastfield::DocAddressInSegment> entries, std::span<const std::uint64_t> offsets,
                         const TermOrdinalMapping* ordinals)
      : columns_(columns), entries_(entries), offsets_(offsets), ordinals_(ordinals) {}

  std::uint64_t get_val(std::uint64_t position) const override {
    // Finds the last offset not above the position, which skips documents without values. With
    // offsets 0, 2, 2, 5, position 2 gives n = 2, not the empty document 1, and reads that
    // document's first value. The position must be below the final offset, or n would point past
    // the entries.
    const auto n = static_cast<std::size_t>(std::upper_bound(offsets_.begin(), offsets_.end(), position) - offsets_.begin()) - 1;
    if (n != cached_doc_) {
      const fastfield::DocAddressInSegment& e = entries_[n];
      columns_[e.segment_ord].get_vals(e.doc, values_);
      if (ordinals_ != nullptr) {
        const auto& map = (*ordinals_)[e.segment_ord];
        // The lookup is unchecked and the method has no way to report an error, so
        // write_multi_value checks every ordinal before it hands the source over.
        for (auto& v : values_) v = map[v];
      }
      cached_doc_ = n;
    }
    return values_[position - offsets_[n]];
  }

 private:
  std::span<const fastfield::MultiValuedFastFieldReader> columns_;
  std::span<const fastfield::DocAddressInSegment> entries_;
  std::span<const std::uint64_t> offsets_;
  const TermOrdinalMapping* ordinals_;
  // The maximum value stands for no document read yet. Since get_val changes this cache although
  // it is const, one source must not be read from several threads at once.
  mutable std::size_t cached_doc_ = std::numeric_limits<std::size_t>::max();
  // Holds the values of cached_doc_ after translation, so a repeated read does not map an ordinal
  // twice.
  mutable std::vector<std::uint64_t> values_ = std::vector<std::uint64_t>(100);
};

// Entry n of the offsets column: where merged document n's values (or bytes)
// begin; the last entry is the total.
template <typename Count>
std::vector<std::uint64_t> merged_offsets(std::span<const fastfield::DocAddressInSegment> entries, Count&& count) {
  std::vector<std::uint64_t> offsets;
  // One entry more than there are documents, so that each length is the difference of two
  // neighbours. Counts 2, 0, 3 give 0, 2, 2, 5, and no documents give a single 0, which keeps
  // back() valid for callers.
  offsets.reserve(entries.size() + 1);
  std::uint64_t total = 0;
  for (const fastfield::DocAddressInSegment& e : entries) {
    offsets.push_back(total);
    total += count(e);
  }
  offsets.push_back(total);
  return offsets;
}

IoResult<void> write_offsets(fastfield::FastFieldSerializer& serializer, schema::Field field,
                             std::span<const std::uint64_t> offsets) {
  // Offsets start at 0 and never fall, so the first and last entries are the exact bounds and no
  // scan is needed.
  const fastfield::FastFieldStats stats{0, offsets.back(), offsets.size()};
  return serializer.serialize_fast_column(field, stats, fastfield::VecValueSource(offsets), 0);
}

Result<void> write_single_value(const IndexMerger& merger, schema::Field field, fastfield::FastFieldSerializer& serializer,
                                const MergeDocIdMapping& mapping) {
  std::vector<fastfield::FastFieldReader> columns;
  std::optional<std::uint64_t> min;
  std::optional<std::uint64_t> max;
  for (const auto& reader : merger.readers()) {
    // The column is added before any skip below, because SegmentsValueSource gets the list
    // together with entries that address it by segment ordinal.
    columns.push_back(TESSERA_TRY(reader.fast_fields().fast_field_reader_with_idx(field, 0)));
    if (reader.max_doc() == 0) continue;
    std::uint64_t lo = columns.back().min_value();
    std::uint64_t hi = columns.back().max_value();
    // Recorded bounds may come from deleted documents, so a segment with deletes has its bounds
    // recomputed over the live ones. One without deletes can use the recorded bounds directly.
    if (reader.alive_bitset() != nullptr) {
      std::vector<std::uint32_t> live;
      auto alive = reader.doc_ids_alive();
      while (auto d = alive.next()) live.push_back(*d);
      // Without this skip, the starting bounds of the scan, maximum and 0, would enter the merged
      // range as if they were values.
      if (live.empty()) continue;
      std::tie(lo, hi) = fastfield::widen_min_max(columns.back(), live, std::numeric_limits<std::uint64_t>::max(), 0);
    }
    // The first contributing segment sets both bounds and later ones widen them: 4 to 9 followed
    // by 2 to 6 gives 2 to 9.
    min = std::min(min.value_or(lo), lo);
    max = std::max(max.value_or(hi), hi);
  }
  // A merge without a live document writes an empty column.
  const fastfield::FastFieldStats stats{min.value_or(0), max.value_or(0), mapping.entries.size()};
  return from_io(serializer.serialize_fast_column(field, stats, fastfield::SegmentsValueSource(columns, mapping.entries), 0));
}

Result<std::vector<fastfield::MultiValuedFastFieldReader>> multi_columns(const IndexMerger& merger, schema::Field field) {
  std::vector<fastfield::MultiValuedFastFieldReader> columns;
  for (const auto& reader : merger.readers()) columns.push_back(TESSERA_TRY(reader.fast_fields().multi_fast_field_reader(field)));
  return columns;
}

Result<void> write_multi_value(const IndexMerger& merger, schema::Field field, fastfield::FastFieldSerializer& serializer,
                               const MergeDocIdMapping& mapping, const TermOrdinalMapping* ordinals) {
  const auto columns = TESSERA_TRY(multi_columns(merger, field));
  // Counts are taken from the old segments in new doc order, so offsets[n] belongs to
  // mapping.entries[n].
  const auto offsets = merged_offsets(mapping.entries, [&](const fastfield::DocAddressInSegment& e) { return columns[e.segment_ord].num_vals(e.doc); });
  TESSERA_TRY_VOID(from_io(write_offsets(serializer, field, offsets)));

  MergedMultiValueSource source(columns, mapping.entries, offsets, ordinals);
  std::vector<std::uint64_t> values;
  values.reserve(100);
  if (ordinals != nullptr) {
    // The ordinals come from the segments' files: each must name a term of its
    // segment's dictionary before it is looked up.
    for (const fastfield::DocAddressInSegment& e : mapping.entries) {
      columns[e.segment_ord].get_vals(e.doc, values);
      for (std::uint64_t v : values) {
        if (v >= (*ordinals)[e.segment_ord].size()) {
          return std::unexpected(TesseraError::data_corruption(fmt::format(
              "facet term ordinal {} of doc {} is not in the segment's term dictionary of {} terms", v, e.doc,
              (*ordinals)[e.segment_ord].size())));
        }
      }
    }
    // Term ordinals, bit-packed up to the largest ordinal of the merged dictionary.
    std::uint64_t max_term_ord = 0;
    for (const auto& segment : *ordinals) {
      // The maps cover every term of the old dictionaries, so this bound holds for whatever
      // ordinal the source can return. Terms that were not carried over hold 0 and do not raise
      // it.
      for (std::uint64_t o : segment) max_term_ord = std::max(max_term_ord, o);
    }
    // The count is the total number of values, taken from the last offset, not the number of
    // documents.
    const fastfield::FastFieldStats stats{0, max_term_ord, offsets.back()};
    return from_io(serializer.serialize_fast_column_with(fastfield::FastFieldCodecType::Bitpacked, field, stats, source, 1));
  }
  std::uint64_t min = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max = 0;
  // Walks live documents segment by segment instead of through the mapping; order does not matter
  // for a minimum and maximum, and both cover the same documents.
  for (std::uint32_t ord = 0; ord < merger.readers().size(); ++ord) {
    auto alive = merger.readers()[ord].doc_ids_alive();
    while (auto d = alive.next()) {
      columns[ord].get_vals(*d, values);
      for (std::uint64_t v : values) {
        min = std::min(min, v);
        max = std::max(max, v);
      }
    }
  }
  // The bounds are still crossed only when no live document has a value, and the empty column then
  // gets the range 0 to 0.
  if (min > max) min = max = 0;
  const fastfield::FastFieldStats stats{min, max, offsets.back()};
  return from_io(serializer.serialize_fast_column(field, stats, source, 1));
}

Result<void> write_bytes(const IndexMerger& merger, schema::Field field, fastfield::FastFieldSerializer& serializer,
                         const MergeDocIdMapping& mapping) {
  std::vector<fastfield::BytesFastFieldReader> columns;
  for (const auto& reader : merger.readers()) columns.push_back(TESSERA_TRY(reader.fast_fields().bytes_fast_field_reader(field)));
  // Only lengths are used here; the bytes are fetched again in the write loop below, so the
  // content is never gathered in memory as a whole.
  const auto offsets =
      merged_offsets(mapping.entries, [&](const fastfield::DocAddressInSegment& e) { return columns[e.segment_ord].get_bytes(e.doc).size(); });
  TESSERA_TRY_VOID(from_io(write_offsets(serializer, field, offsets)));
  common::CountingWriter& out = serializer.new_sub_file(field, 1);
  // Follows the same entries as the offsets above, without separators, since a document's end is
  // known only from the next offset.
  for (const fastfield::DocAddressInSegment& e : mapping.entries) TESSERA_TRY_VOID(from_io(out.write_all(columns[e.segment_ord].get_bytes(e.doc))));
  return from_io(out.flush());
}

}  // namespace

Result<void> write_fast_fields(const IndexMerger& merger, fastfield::FastFieldSerializer& serializer,
                               TermOrdinalMappings& term_ordinals, const MergeDocIdMapping& mapping) {
  StepTimer timer("write-fast-fields");
  for (const auto& [field, entry] : merger.schema().entries()) {
    switch (entry->type()) {
      case schema::Type::Text:
      // Text and JSON fields get no column from this step.
      case schema::Type::JsonObject:
        break;
      case schema::Type::Facet: {
        StepTimer facet_timer("write-hierarchical-facet-field");
        // The map exists only if write_postings handled this field, so a facet field has to be
        // indexed and postings have to be written first.
        const auto it = term_ordinals.find(field);
        TESSERA_CHECK(it != term_ordinals.end(),
                      "Logic Error in Tessera (Please report). Facet field should have required a`term_ordinal_mapping`.");
        // Moved out and erased so that the map, with one entry per term per segment, is freed as
        // soon as this field is done. The caller's collection is used up by this and cannot serve
        // a second call.
        const TermOrdinalMapping ordinals = std::move(it->second);
        term_ordinals.erase(it);
        TESSERA_TRY_VOID(write_multi_value(merger, field, serializer, mapping, &ordinals));
        break;
      }
      case schema::Type::Bytes:
        if (entry->is_fast()) TESSERA_TRY_VOID(write_bytes(merger, field, serializer, mapping));
        break;
      case schema::Type::U64:
      case schema::Type::I64:
      case schema::Type::F64:
      case schema::Type::Date: {
        const auto cardinality = entry->fast_cardinality();
        // No cardinality means the field has no fast column to write.
        if (!cardinality) break;
        if (*cardinality == schema::Cardinality::SingleValue) {
          TESSERA_TRY_VOID(write_single_value(merger, field, serializer, mapping));
        } else {
          TESSERA_TRY_VOID(write_multi_value(merger, field, serializer, mapping, nullptr));
        }
        break;
      }
    }
  }
  return {};
}

}  // namespace tessera::indexer
