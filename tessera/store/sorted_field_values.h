// A stored document's values grouped by field, in the order the segment writer
// indexes them.
#pragma once

#include <vector>

#include "tessera/schema/document.h"

namespace tessera::store {

struct FieldValues {
  schema::Field field;
  std::vector<const schema::Value*> values;  // in document order; point into the document
};

// One entry per field present, in increasing field id; the values of a field
// keep their document order (a stable sort by field, then runs of one field).
// An empty document gives an empty list.
std::vector<FieldValues> get_sorted_field_values(const schema::Document& document);

}  // namespace tessera::store
