// The pieces for writing one field's postings into memory: the writer of the
// files, and the one-field schema the postings are written under. Free of the
// test framework, so that the benchmarks build on them too.
#pragma once

#include "tessera/schema/field_entry.h"
#include "tessera/schema/schema.h"
#include "tests/support/sink_writer.h"

namespace tessera::postings::testing {

using schema::IndexRecordOption;

using ::tessera::testing::SinkWriter;

// A schema of one text field, "body", indexed with `option`.
inline schema::Schema text_schema(IndexRecordOption option) {
  schema::SchemaBuilder builder;
  schema::TextOptions options;
  options.indexing = schema::TextFieldIndexing{option, true, "default"};
  builder.append_field(schema::FieldEntry::new_unchecked("body", schema::FieldType::text(options)));
  return std::move(builder).finish();
}

}  // namespace tessera::postings::testing
