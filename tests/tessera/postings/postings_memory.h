// The pieces for writing one field's postings into memory: a writer appending to
// a vector its owner keeps, and the one-field schema the postings are written
// under. Free of the test framework, so that the benchmarks build on them too.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tessera/common/write.h"
#include "tessera/schema/field_entry.h"
#include "tessera/schema/schema.h"

namespace tessera::postings::testing {

using schema::IndexRecordOption;

// A writer appending to a vector the caller keeps.
class SinkWriter final : public common::TerminatingWrite {
 public:
  explicit SinkWriter(std::vector<std::uint8_t>& out) : out_(&out) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override { return {}; }

 private:
  std::vector<std::uint8_t>* out_;
};

// A schema of one text field, "body", indexed with `option`.
inline schema::Schema text_schema(IndexRecordOption option) {
  schema::SchemaBuilder builder;
  schema::TextOptions options;
  options.indexing = schema::TextFieldIndexing{option, true, "default"};
  builder.append_field(schema::FieldEntry::new_unchecked("body", schema::FieldType::text(options)));
  return std::move(builder).finish();
}

}  // namespace tessera::postings::testing
