/*
 * Finds field values by scanning the list in order, and turns a whole document into bytes and
 * back, leaving the form of each value to FieldValue. The pointers handed out lead into the list,
 * so adding a value may leave them dangling.
 */
#include "tessera/schema/document.h"

#include "tessera/common/vint.h"
#include "tessera/core/debug_fmt.h"

namespace tessera::schema {
namespace {

// The smallest binary field value: 4 bytes of field and a code.
constexpr std::size_t kMinFieldValueLen = 5;

}  // namespace

const Value* Document::get_first(Field field) const noexcept {
  for (const auto& fv : field_values_)
    if (fv.field == field) return &fv.value;
  return nullptr;
}

std::vector<const Value*> Document::get_all(Field field) const {
  std::vector<const Value*> out;
  for (const auto& fv : field_values_)
    if (fv.field == field) out.push_back(&fv.value);
  return out;
}

IoResult<void> Document::serialize(std::vector<std::uint8_t>& out) const {
  const std::size_t start = out.size();
  common::vint_append(field_values_.size(), out);
  for (const auto& fv : field_values_) {
    auto written = fv.serialize(out);
    if (!written) {
      // Cuts off the count and the values already written; bytes the caller had in front stay.
      out.resize(start);
      return written;
    }
  }
  return {};
}

IoResult<Document> Document::deserialize(std::span<const std::uint8_t>& cursor) {
  const std::uint64_t count = TESSERA_TRY(common::vint_read(cursor));
  std::vector<FieldValue> values;
  // The count comes from the data: reserve no more than the bytes can hold.
  values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, cursor.size() / kMinFieldValueLen)));
  // A failure returns at once: the values read so far are dropped and the cursor stays where the
  // failing read left it.
  for (std::uint64_t i = 0; i < count; ++i) values.push_back(TESSERA_TRY(FieldValue::deserialize(cursor)));
  return Document(std::move(values));
}

IoResult<Document> Document::deserialize(common::OwnedBytes& bytes) {
  std::span<const std::uint8_t> cursor = bytes.as_span();
  auto doc = deserialize(cursor);
  // Runs after a failed read too, so the bytes move on by whatever the span consumed.
  bytes.advance(bytes.size() - cursor.size());
  return doc;
}

void Document::debug_to(std::string& out) const {
  core::debug_struct(out, "Document").field("field_values", field_values_).finish();
}

}  // namespace tessera::schema
