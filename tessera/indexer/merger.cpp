/*
 * Turns a set of segments into one by fixing the order of the surviving documents first and then
 * writing each part of the new segment in that order. index_merger_new opens and orders the
 * readers, and a reader's index from then on is its segment ordinal. doc_id_mapping derives the
 * document order from the readers, and write passes that one mapping to every later step, which
 * keeps field norms, postings, fast fields and stored documents in agreement on new doc ids. Field
 * norms must be finished before postings, and postings before fast fields, because each later step
 * reads what the earlier one produced.
 */
#include "tessera/indexer/merger.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "tessera/core/debug_fmt.h"
#include "tessera/fieldnorm/reader.h"
#include "tessera/fieldnorm/writer.h"
#include "tessera/indexer/merger_steps.h"
#include "tessera/log/log.h"
#include "tessera/store/store_reader.h"

namespace tessera::indexer {

namespace {


// A store of at least this many blocks, without deletes and with the same
// compressor, is stacked block by block instead of re-blocked.
constexpr std::size_t kMinStackedBlocks = 6;

std::vector<std::uint32_t> live_docs_of(const reader::SegmentReader& reader) {
  std::vector<std::uint32_t> docs;
  docs.reserve(reader.num_docs());
  auto alive = reader.doc_ids_alive();
  while (auto d = alive.next()) docs.push_back(*d);
  return docs;
}

// The sort column of every reader, in reader order.
Result<std::vector<fastfield::FastFieldReader>> sort_columns(const schema::Schema& schema,
                                                             std::span<const reader::SegmentReader> readers,
                                                             const index::IndexSortByField& sort_by) {
  const auto field = schema.field_by_name(sort_by.field);
  if (!field) {
    return std::unexpected(
        TesseraError::invalid_argument("field to sort index by not found: " + core::debug_quoted(sort_by.field)));
  }
  std::vector<fastfield::FastFieldReader> columns;
  columns.reserve(readers.size());
  // Column i belongs to readers[i]. Reordering the readers therefore makes an earlier result
  // unusable, which is why doc_id_mapping fetches the columns again instead of keeping those of
  // index_merger_new.
  for (const auto& reader : readers) columns.push_back(TESSERA_TRY(reader.fast_fields().fast_field_reader_with_idx(*field, 0)));
  return columns;
}

// Whether each reader's recorded range ends where the next one's begins, in
// sort order.
bool ranges_in_order(std::span<const fastfield::FastFieldReader> columns, index::Order order) {
  // Touching bounds count as ordered: ascending ranges 1 to 5 and 5 to 9 pass, while 1 to 6 and 5
  // to 9 do not. Writing the test as i + 1 < size keeps an empty list from wrapping around.
  for (std::size_t i = 0; i + 1 < columns.size(); ++i) {
    const bool in_order = order == index::Order::Asc ? columns[i].max_value() <= columns[i + 1].min_value()
                                                     : columns[i].min_value() >= columns[i + 1].max_value();
    if (!in_order) return false;
  }
  return true;
}

}  // namespace

Result<void> check_merged_doc_count(std::uint64_t num_docs) {
  // The limit itself is refused, so 2147483647 documents pass and 2147483648 do not.
  if (num_docs >= MAX_DOC_LIMIT) {
    return std::unexpected(TesseraError::invalid_argument(fmt::format(
        "The segment resulting from this merge would have {} docs,which exceeds the limit {}.", num_docs, MAX_DOC_LIMIT)));
  }
  return {};
}

// Each round emits the top cursor's document, then advances or removes that cursor and restores
// the heap. Take ascending order, segment 0 with docs 0 and 1 keyed 5 and 9, and segment 1 with
// doc 0 keyed 7. The result as {doc, ordinal} is {0, 0}, {0, 1}, {1, 0}.
std::vector<fastfield::DocAddressInSegment> kway_merge_order(std::span<const std::vector<std::uint32_t>> live_docs,
                                        const std::function<std::uint64_t(std::uint32_t, std::uint32_t)>& key,
                                        index::Order order) {
  struct Cursor {
    std::uint32_t ord;
    std::size_t pos;
    std::uint64_t key;
  };
  std::size_t total = 0;
  std::vector<Cursor> heap;
  for (std::uint32_t ord = 0; ord < live_docs.size(); ++ord) {
    total += live_docs[ord].size();
    if (!live_docs[ord].empty()) heap.push_back({ord, 0, key(ord, live_docs[ord][0])});
  }
  // The comparison is strict and looks at the key alone. How equal keys come out depends entirely
  // on the heap steps, so changing those steps, or using the standard heap functions, could change
  // the doc ids of a merge.
  const auto precedes = [order](const Cursor& a, const Cursor& b) {
    return order == index::Order::Asc ? a.key < b.key : a.key > b.key;
  };
  std::size_t n = heap.size();
  // The sift of the fixed heap steps: with two children the preceding one (the
  // right one only when it strictly precedes the left), swapped in while it
  // strictly precedes the parent.
  const auto sift_down = [&](std::size_t i) {
    for (;;) {
      const std::size_t l = 2 * i + 1;
      const std::size_t r = 2 * i + 2;
      if (l >= n) return;
      const bool only_left = r >= n;
      const std::size_t c = !only_left && precedes(heap[r], heap[l]) ? r : l;
      if (!precedes(heap[c], heap[i])) return;
      std::swap(heap[i], heap[c]);
      // A node with only a left child has the heap's last element there, so nothing lies further
      // down.
      if (only_left) return;
      i = c;
    }
  };
  // Heapifies from the last parent up to the root; the decrement inside the condition lets the
  // unsigned index reach 0 and stop.
  for (std::size_t i = n / 2; i-- > 0;) sift_down(i);

  std::vector<fastfield::DocAddressInSegment> entries;
  entries.reserve(total);
  while (n > 0) {
    Cursor& top = heap[0];
    const auto& docs = live_docs[top.ord];
    entries.push_back({docs[top.pos], top.ord});
    if (++top.pos < docs.size()) {
      // The key must be refreshed together with the position, because the sift compares only
      // stored keys.
      top.key = key(top.ord, docs[top.pos]);
    } else {
      // An exhausted cursor is replaced by the last one and n shrinks, while the vector keeps its
      // size. With one cursor left this is a self-assignment, n becomes 0 and the sift returns at
      // once.
      heap[0] = heap[n - 1];
      --n;
    }
    sift_down(0);
  }
  return entries;
}

Result<IndexMerger> index_merger_new(schema::Schema schema, index::IndexSettings settings,
                                     std::span<const index::Segment> segments) {
  IndexMerger merger(std::move(schema), std::move(settings));
  // Summed in 64 bits so that the limit check sees the true total before it is narrowed.
  std::uint64_t num_docs = 0;
  for (const index::Segment& segment : segments) {
    if (segment.meta().num_docs() == 0) continue;
    auto reader = TESSERA_TRY(reader::segment_reader_open(segment.index(), segment.meta()));
    num_docs += reader.num_docs();
    merger.readers_.push_back(std::move(reader));
  }
  if (const auto& sort_by = merger.settings_.sort_by_field) {
    const auto columns = TESSERA_TRY(sort_columns(merger.schema_, merger.readers_, *sort_by));
    std::vector<std::size_t> order(merger.readers_.size());
    // Sorts indices instead of readers, since the columns are looked up by original position; the
    // readers are moved once the order is known.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return sort_by->order == index::Order::Asc ? columns[a].min_value() < columns[b].min_value()
                                                 : columns[a].min_value() > columns[b].min_value();
    });
    std::vector<reader::SegmentReader> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(merger.readers_[i]));
    merger.readers_ = std::move(sorted);
  }
  TESSERA_TRY_VOID(check_merged_doc_count(num_docs));
  // The check above keeps the total below 2^31, so the cast loses nothing.
  merger.max_doc_ = static_cast<std::uint32_t>(num_docs);
  return merger;
}

Result<MergeDocIdMapping> IndexMerger::doc_id_mapping() const {
  std::vector<std::vector<std::uint32_t>> live_docs;
  live_docs.reserve(readers_.size());
  for (const auto& reader : readers_) live_docs.push_back(live_docs_of(reader));

  MergeDocIdMapping mapping;
  if (const auto& sort_by = settings_.sort_by_field) {
    const auto columns = TESSERA_TRY(sort_columns(schema_, readers_, *sort_by));
    // When ranges overlap, stacking segments would break the sort order, so documents are
    // interleaved by key. The key callback reads columns by segment ordinal, which matches the
    // order of live_docs.
    if (!ranges_in_order(columns, sort_by->order)) {
      mapping.is_trivial = false;
      mapping.entries = kway_merge_order(
          live_docs, [&](std::uint32_t ord, std::uint32_t doc) { return columns[ord].get_val(doc); }, sort_by->order);
      return mapping;
    }
  }
  mapping.entries.reserve(max_doc_);
  for (std::uint32_t ord = 0; ord < live_docs.size(); ++ord) {
    for (std::uint32_t doc : live_docs[ord]) mapping.entries.push_back({doc, ord});
  }
  return mapping;
}

Result<void> IndexMerger::write_fieldnorms(fieldnorm::FieldNormsSerializer serializer,
                                           const MergeDocIdMapping& mapping) const {
  std::vector<std::uint8_t> ids;
  ids.reserve(max_doc_);
  for (schema::Field field : fieldnorm::fields_with_fieldnorms(schema_)) {
    std::vector<fieldnorm::FieldNormReader> norms;
    norms.reserve(readers_.size());
    for (const auto& reader : readers_) norms.push_back(TESSERA_TRY(reader.fieldnorm_reader_for_field(field)));
    ids.clear();
    // Position in ids is the new doc id, so the old id is looked up in the norms of the segment
    // that the entry names.
    for (const fastfield::DocAddressInSegment& entry : mapping.entries) ids.push_back(norms[entry.segment_ord].fieldnorm_id(entry.doc));
    TESSERA_TRY_VOID(serializer.serialize_field(field, ids));
  }
  return from_io(std::move(serializer).close());
}

Result<void> IndexMerger::write_storable_fields(store::StoreWriter& store, const MergeDocIdMapping& mapping) const {
  StepTimer timer("write-storable-fields");
  LOG_DEBUG(kMergerLogTarget, "write-storable-field");
  std::vector<store::StoreReader> stores;
  std::vector<reader::StoredDocs> docs;
  stores.reserve(readers_.size());
  docs.reserve(readers_.size());
  for (const auto& reader : readers_) {
    stores.push_back(TESSERA_TRY(reader.get_store_reader(1)));
    docs.push_back(TESSERA_TRY(reader.doc_store_iter_docs()));
  }
  if (mapping.is_trivial) {
    LOG_DEBUG(kMergerLogTarget, "trivial-doc-id-mapping");
    for (std::size_t ord = 0; ord < readers_.size(); ++ord) {
      std::size_t blocks = 0;
      // Counting stops at 7 blocks, which is enough for the test below and spares a walk through a
      // large store.
      for (auto cursor = stores[ord].block_checkpoints(); blocks <= kMinStackedBlocks && cursor.next();) ++blocks;
      // Stacking takes over a store as it is, so a segment with deletes cannot use it: its deleted
      // documents would come along and shift later ids. A store of 5 blocks is copied document by
      // document, one of 6 can be stacked.
      if (readers_[ord].alive_bitset() == nullptr && blocks >= kMinStackedBlocks &&
          stores[ord].compressor() == store.compressor()) {
        TESSERA_TRY_VOID(store.stack(stores[ord]));
        continue;
      }
      while (auto doc = docs[ord].next()) {
        const auto bytes = TESSERA_TRY(std::move(*doc));
        TESSERA_TRY_VOID(store.store_bytes(bytes.as_span()));
      }
    }
    return {};
  }
  LOG_DEBUG(kMergerLogTarget, "non-trivial-doc-id-mapping");
  for (const fastfield::DocAddressInSegment& entry : mapping.entries) {
    // Each store is read strictly forward. This fits the mapping because one segment's entries
    // appear in increasing doc order, so the next live document of that store is the one the entry
    // names.
    auto doc = docs[entry.segment_ord].next();
    // Running out early means the store holds fewer documents than the mapping expects, and going
    // on would attach stored content to the wrong ids.
    if (!doc) {
      return std::unexpected(TesseraError::data_corruption(
          fmt::format("unexpected missing document in docstore on merge, doc id {}", entry.doc)));
    }
    const auto bytes = TESSERA_TRY(std::move(*doc));
    TESSERA_TRY_VOID(store.store_bytes(bytes.as_span()));
  }
  return {};
}

// Any failing step returns before the serializer is closed; success gives max_doc_, which equals
// the number of mapping entries.
Result<std::uint32_t> IndexMerger::write(SegmentSerializer serializer) && {
  const MergeDocIdMapping mapping = TESSERA_TRY(doc_id_mapping());

  LOG_DEBUG(kMergerLogTarget, "write-fieldnorms");
  auto fieldnorms = serializer.extract_fieldnorms_serializer();
  TESSERA_CHECK(fieldnorms.has_value(), "a merge needs the field-norm serializer of a freshly opened segment");
  TESSERA_TRY_VOID(write_fieldnorms(std::move(*fieldnorms), mapping));

  LOG_DEBUG(kMergerLogTarget, "write-postings");
  // Reads back the norms just written for the merged segment, indexed by new doc id. This works
  // only because write_fieldnorms has already closed their serializer.
  const auto fieldnorm_file = TESSERA_TRY(serializer.target().open_read(SegmentComponent::FieldNorms));
  const auto fieldnorm_readers = TESSERA_TRY(fieldnorm::FieldNormReaders::open(fieldnorm_file));
  TermOrdinalMappings term_ordinals =
      TESSERA_TRY(write_postings(*this, serializer.postings_serializer(), fieldnorm_readers, mapping));

  LOG_DEBUG(kMergerLogTarget, "write-fastfields");
  TESSERA_TRY_VOID(write_fast_fields(*this, serializer.fast_field_serializer(), term_ordinals, mapping));

  LOG_DEBUG(kMergerLogTarget, "write-storagefields");
  TESSERA_TRY_VOID(write_storable_fields(serializer.store_writer(), mapping));

  LOG_DEBUG(kMergerLogTarget, "close-serializer");
  TESSERA_TRY_VOID(std::move(serializer).close());
  return max_doc_;
}

}  // namespace tessera::indexer
