/*
 * Shared bodies for the query kinds: debug(), explain() and count() are built on the virtual
 * debug_to() and weight(), and explain() and count() compile a fresh weight per call that is
 * dropped on return.
 */
#include "tessera/query/query.h"

namespace tessera::query {

std::string Query::debug() const {
  std::string out;
  debug_to(out);
  return out;
}

Result<Explanation> Query::explain(const reader::Searcher& searcher, reader::DocAddress address) const {
  const std::size_t num_segments = searcher.segment_readers().size();
  if (address.segment_ord >= num_segments) {
    return std::unexpected(reader::segment_ordinal_out_of_range(address.segment_ord, num_segments));
  }
  const BoxedWeight weight = TESSERA_TRY(this->weight(searcher, true));
  return weight->explain(searcher.segment_reader(address.segment_ord), address.doc_id);
}

Result<std::uint64_t> Query::count(const reader::Searcher& searcher) const {
  const BoxedWeight weight = TESSERA_TRY(this->weight(searcher, false));
  std::uint64_t total = 0;
  // A segment that fails returns its error at once, so the partial total is never seen.
  for (const auto& segment : searcher.segment_readers()) total += TESSERA_TRY(weight->count(*segment));
  return total;
}

void Query::query_terms(QueryTerms& /*terms*/) const {}

}  // namespace tessera::query
