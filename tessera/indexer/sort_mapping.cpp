/*
 * Turns the stored values of one fast field into a renumbering of documents for a sorted index.
 * The field name is resolved first, the values are copied out by arrival id, the ids are sorted by
 * value, and the resulting order is handed on as a new-to-old list.
 */
#include "tessera/indexer/sort_mapping.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace tessera::indexer {

Result<postings::DocIdMapping> doc_id_mapping_from_sort_field(const index::IndexSortByField& sort_by,
                                                              const fastfield::FastFieldsWriter& fast_fields,
                                                              const schema::Schema& schema) {
  const auto field = schema.field_by_name(sort_by.field);
  if (!field) return std::unexpected(TesseraError::invalid_argument("field to sort index by not found: " + sort_by.field));
  const fastfield::IntFastFieldWriter* values = fast_fields.get_field_writer(*field);
  if (values == nullptr) {
    return std::unexpected(
        TesseraError::invalid_argument("sort index by field is required to be a fast field " + sort_by.field));
  }
  // Values are compared in their stored u64 form, which keeps the order of
  // i64, f64 and date values.
  const auto num_docs = static_cast<std::uint32_t>(values->val_count());
  std::vector<std::uint64_t> keys(num_docs);
  for (std::uint32_t d = 0; d < num_docs; ++d) keys[d] = values->get(d);
  std::vector<std::uint32_t> new_to_old(num_docs);
  std::iota(new_to_old.begin(), new_to_old.end(), 0u);
  if (sort_by.order == index::Order::Asc) {
    // The position in the list is the new id and the content the old one: keys 5, 2, 5 give 1, 0,
    // 2.
    std::stable_sort(new_to_old.begin(), new_to_old.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  } else {
    // The comparison is turned round instead of reversing an ascending result, so that ties still
    // keep arrival order: keys 5, 2, 5 give 0, 2, 1, where a reversal would give 2, 0, 1.
    std::stable_sort(new_to_old.begin(), new_to_old.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] > keys[b]; });
  }
  return postings::doc_id_mapping_from_new_to_old(std::move(new_to_old));
}

}  // namespace tessera::indexer
