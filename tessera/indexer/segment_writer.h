// SegmentWriter: turns the documents one indexing worker receives into one new
// segment.
//
// Everything but the document store stays in memory until `finalize`: terms and
// their postings in the IndexingContext (a term table of 8-byte slots sized from
// the memory budget, and 1 MiB arena pages), the field norms, the fast values.
// Stored documents go to the store writer as they arrive (".store", or
// ".store.temp" when the index is sorted, re-sorted into ".store" at finalize).
//
//   for_segment → add_document / mem_usage ... → finalize (once, max_doc > 0)
//
// Document n gets doc id n (in arrival order); with a sort field, finalize
// renumbers them by the field's value and returns the opstamps in the new order.
// A writer whose add_document or finalize failed is dropped unfinished; the
// files it wrote stay unreferenced until garbage collection removes them.
//
// One writer belongs to one worker thread and takes no lock; the schema and the
// tokenizer registry are shared read-only (the registry's lock is taken only to
// look the analyzers up at creation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/fastfield/writer.h"
#include "tessera/fieldnorm/writer.h"
#include "tessera/index/segment.h"
#include "tessera/indexer/operation.h"
#include "tessera/indexer/segment_serializer.h"
#include "tessera/postings/postings_writer.h"
#include "tessera/postings/term_hashmap.h"
#include "tessera/schema/schema.h"
#include "tessera/schema/term.h"
#include "tessera/tokenizer/analyzer.h"

namespace tessera::indexer {

// The number of term-table slots for a memory budget of `budget` bytes: 2^k for
// the largest k in 10..19 with 16 × 2^k < budget / 3, so the table's 8-byte
// slots take at most a sixth of the budget, which leaves room for its doubling.
// InvalidArgument "per thread memory budget (=<budget>)
// is too small. Raise the memory budget or lower the number of threads." when
// even 2^10 slots do not fit (a budget below 49 155 bytes).
Result<std::size_t> compute_initial_table_size(std::size_t budget);

class SegmentWriter {
 public:
  // Opens the segment's files (not in merge mode) and builds the in-memory
  // writers for `schema`. Fails before opening anything when the budget is too
  // small; serializer failures are returned as they are.
  static Result<SegmentWriter> for_segment(std::size_t memory_budget, index::Segment segment, schema::Schema schema);

  SegmentWriter(SegmentWriter&&) noexcept;
  SegmentWriter& operator=(SegmentWriter&&) noexcept;
  ~SegmentWriter();

  // Indexes and stores one document under doc id max_doc(). A value of the
  // wrong kind for an indexed u64, i64, f64, date, facet, bytes or json_object
  // field fails with SchemaError `Expected a <Type> for field "<name>"` before
  // anything of the document is recorded. Text fields ignore values that are
  // not text. Store write failures are IoError; a full arena is returned as the
  // postings writer reports it. The document stays the caller's: nothing of it
  // is kept.
  Result<void> add_document(const AddOperation& operation);

  // Bytes held, from capacities: the term table (slots, key records, and its next
  // doubling once that is near), the postings arena's pages, what
  // finalize needs to sort the terms, field-norm buffers, fast-field buffers and
  // the store writer's two buffers.
  std::size_t mem_usage() const;

  std::uint32_t max_doc() const noexcept { return max_doc_; }

  // Writes every remaining file of the segment and gives the documents'
  // opstamps in final doc-id order.
  Result<std::vector<std::uint64_t>> finalize() &&;

 private:
  struct State;
  explicit SegmentWriter(std::unique_ptr<State> state);

  Result<void> index_field(std::uint32_t doc, schema::Field field, std::span<const schema::Value* const> values);

  std::unique_ptr<State> state_;
  std::uint32_t max_doc_ = 0;
};

}  // namespace tessera::indexer
