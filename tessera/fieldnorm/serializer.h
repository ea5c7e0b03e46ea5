// Writes a segment's ".fieldnorm" file: a composite file with one sub-file
// (field, 0) per field with norms. A sub-file is exactly max_doc bytes, byte k
// the field-norm id of document k; no header, no length:
//
//   | ids of field a (max_doc bytes) | ids of field b | ... | offsets table | footer
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "tessera/core/error.h"
#include "tessera/directory/composite_file.h"
#include "tessera/common/write.h"
#include "tessera/schema/field.h"

namespace tessera::fieldnorm {

class FieldNormsSerializer {
 public:
  explicit FieldNormsSerializer(directory::CompositeWrite composite) : composite_(std::move(composite)) {}
  // Over the write handle of the segment's ".fieldnorm" file.
  static FieldNormsSerializer from_write(std::unique_ptr<common::TerminatingWrite> file) {
    return FieldNormsSerializer(directory::CompositeWrite(std::move(file)));
  }

  // Registers (field, 0), writes the column and flushes.
  IoResult<void> serialize_field(schema::Field field, std::span<const std::uint8_t> fieldnorm_ids);
  // Writes the offsets table and completes the file.
  IoResult<void> close() &&;

 private:
  directory::CompositeWrite composite_;
};

}  // namespace tessera::fieldnorm
