// The postings and fast-field steps of IndexMerger::write, and the small pieces
// of arithmetic they rest on.
//
// Postings, per indexed field: the union of the segments' term dictionaries in
// byte order; for each term, the posting lists of the segments that still have
// a live document with it (live counts taken on a copy of the cursor), their
// documents renumbered through the old→new maps (deleted documents have none)
// and, for a non-trivial mapping, sorted by new doc id before they are written.
// A term with no live document is left out and takes no ordinal. For facet
// fields the step records each segment's old term ordinal → new ordinal.
//
// Fast fields, per fast field: the merged column in new doc order, with its
// statistics recomputed over the surviving documents; facet ordinals
// translated through the postings step's maps.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <span>
#include <unordered_map>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/fastfield/serializer.h"
#include "tessera/fieldnorm/reader.h"
#include "tessera/indexer/merger.h"
#include "tessera/log/log.h"
#include "tessera/postings/postings_serializer.h"
#include "tessera/schema/field.h"

namespace tessera::indexer {

inline constexpr std::string_view kMergerLogTarget = "tessera::indexer::merger";

// Logs "<name> took <elapsed>" at Debug under the merger's target when it goes
// out of scope.
class StepTimer {
 public:
  explicit StepTimer(std::string_view name) : name_(name), start_(std::chrono::steady_clock::now()) {}
  ~StepTimer() {
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_);
    LOG_DEBUG(kMergerLogTarget, "{} took {:.3f}ms", name_, elapsed.count());
  }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

 private:
  std::string_view name_;
  std::chrono::steady_clock::time_point start_;
};

// Per segment ordinal, the new term ordinal of each old term ordinal.
using TermOrdinalMapping = std::vector<std::vector<std::uint64_t>>;
using TermOrdinalMappings = std::unordered_map<schema::Field, TermOrdinalMapping>;

// Writes the inverted index of the merged segment; gives the ordinal maps of
// the facet fields.
Result<TermOrdinalMappings> write_postings(const IndexMerger& merger, postings::InvertedIndexSerializer& serializer,
                                           const fieldnorm::FieldNormReaders& fieldnorm_readers,
                                           const MergeDocIdMapping& mapping);

// Writes every fast column of the merged segment.
Result<void> write_fast_fields(const IndexMerger& merger, fastfield::FastFieldSerializer& serializer,
                               TermOrdinalMappings& term_ordinals, const MergeDocIdMapping& mapping);

// The gaps between consecutive positions (the first from 0), in the first
// positions.size() entries of `buffer`, which grows to fit and never shrinks.
std::span<const std::uint32_t> position_deltas(std::vector<std::uint32_t>& buffer,
                                               std::span<const std::uint32_t> positions);

// The field length of the live documents (`alive` null: all of them), summed
// from their field-norm ids.
std::uint64_t live_tokens_from_fieldnorms(const fieldnorm::FieldNormReader& fieldnorms, std::uint32_t max_doc,
                                          const common::AliveBitSet* alive);
// total × live ÷ max_doc in double precision, truncated and saturated to u64.
std::uint64_t proportional_tokens(std::uint64_t total, std::uint32_t live, std::uint32_t max_doc);

}  // namespace tessera::indexer
