/*
 * Groups a document's values by sorting pointers to them and starting a group wherever the field
 * changes. The document must outlive the result and stay unmodified.
 */
#include "tessera/store/sorted_field_values.h"

#include <algorithm>

namespace tessera::store {

std::vector<FieldValues> get_sorted_field_values(const schema::Document& document) {
  std::vector<const schema::FieldValue*> sorted;
  sorted.reserve(document.len());
  for (const schema::FieldValue& fv : document.field_values()) sorted.push_back(&fv);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const schema::FieldValue* a, const schema::FieldValue* b) { return a->field < b->field; });
  std::vector<FieldValues> grouped;
  for (const schema::FieldValue* fv : sorted) {
    // After the sort equal fields are adjacent, so comparing with the last group is enough.
    if (grouped.empty() || grouped.back().field != fv->field) grouped.push_back({fv->field, {}});
    grouped.back().values.push_back(&fv->value);
  }
  return grouped;
}

}  // namespace tessera::store
