// The renumbering of a segment's documents when the index is sorted by a fast
// field: documents ordered by the field's value, ascending or descending, equal
// values keeping their arrival order.
#pragma once

#include "tessera/core/error.h"
#include "tessera/fastfield/writer.h"
#include "tessera/index/index_settings.h"
#include "tessera/postings/doc_id_mapping.h"
#include "tessera/schema/schema.h"

namespace tessera::indexer {

// The mapping of the documents recorded by `fast_fields` (their arrival ids are
// 0 .. the single-value writer's count − 1). InvalidArgument
// "field to sort index by not found: <name>" for a name the schema lacks, and
// "sort index by field is required to be a fast field <name>" for a field
// without a single-value fast-field writer.
Result<postings::DocIdMapping> doc_id_mapping_from_sort_field(const index::IndexSortByField& sort_by,
                                                              const fastfield::FastFieldsWriter& fast_fields,
                                                              const schema::Schema& schema);

}  // namespace tessera::indexer
