/*
 * Writes each field's id bytes as a sub-file of one composite file, which close() then completes.
 */
#include "tessera/fieldnorm/serializer.h"

namespace tessera::fieldnorm {

IoResult<void> FieldNormsSerializer::serialize_field(schema::Field field,
                                                     std::span<const std::uint8_t> fieldnorm_ids) {
  auto& out = composite_.register_sub_file(field.field_id(), 0);
  TESSERA_TRY_VOID(out.write_all(fieldnorm_ids));
  return out.flush();
}

// Consumes the serializer, so every field must be written before.
IoResult<void> FieldNormsSerializer::close() && { return std::move(composite_).close(); }

}  // namespace tessera::fieldnorm
