// FieldValue: one (field, value) pair of a document, and its binary form, the form
// in which the document store keeps documents. Integers are little-endian.
//
//   +----------------+------+---------+
//   | field u32 (LE) | code | payload |
//   +----------------+------+---------+
//
//   code  kind        payload
//   0     Str         VInt byte length, UTF-8 bytes
//   1     U64         8 bytes
//   2     I64         8 bytes, two's complement
//   3     Facet       VInt byte length, the encoded path (UTF-8)
//   4     Bytes       VInt length, the bytes
//   5     Date        8 bytes: signed whole seconds since 1970-01-01T00:00:00Z
//   6     F64         8 bytes: the order-preserving mapping of the double
//   7     extended    one extended code: 0 = PreTokStr, then VInt byte length and
//                     the compact JSON text of the PreTokenizedString
//   8     JsonObject  the compact JSON text of the object (keys ascending), with
//                     no length prefix: reading stops right after its closing brace
//
// Reading never trusts a length: a Str or Facet whose declared length runs past
// the input takes the bytes that remain; a Bytes payload must be complete; nothing
// is reserved beyond the bytes that remain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessera/common/owned_bytes.h"
#include "tessera/common/vint.h"
#include "tessera/core/error.h"
#include "tessera/schema/field.h"
#include "tessera/schema/value.h"

namespace tessera::schema {

struct FieldValue {
  Field field;
  Value value;

  // Appends the binary form. Fails, leaving `out` as it was, when a text is not
  // UTF-8 (InvalidInput) or a pre-tokenized value has no JSON form (Other,
  // "Failed to dump Value::PreTokStr(_) to json.").
  IoResult<void> serialize(std::vector<std::uint8_t>& out) const;
  // Reads one field value from the front of `cursor`, which advances past what
  // was consumed (and stays wherever reading stopped on failure).
  static IoResult<FieldValue> deserialize(std::span<const std::uint8_t>& cursor);
  // The length of the binary form of a text, facet or bytes value, known
  // without writing it (the form a failing serialize() does not write);
  // nothing for the other kinds.
  std::optional<std::size_t> serialized_len() const;

  // FieldValue { field: Field(1), value: Str("a") }
  void debug_to(std::string& out) const;

  friend bool operator==(const FieldValue&, const FieldValue&) = default;
};

// The length of the binary form of a text, facet or bytes value whose payload
// (text, encoded path or bytes) is `payload_len` bytes long: the field's id
// (4 bytes), the type code (1 byte), then the payload's VInt length and bytes.
inline std::size_t length_prefixed_len(std::size_t payload_len) {
  return sizeof(std::uint32_t) + 1 + common::vint_len(payload_len) + payload_len;
}

// Inline: the stored record of every document asks it of each value.
inline std::optional<std::size_t> FieldValue::serialized_len() const {
  if (const std::string* str = value.as_str()) return length_prefixed_len(str->size());
  if (const std::vector<std::uint8_t>* bytes = value.as_bytes()) return length_prefixed_len(bytes->size());
  if (const Facet* facet = value.as_facet()) return length_prefixed_len(facet->encoded_str().size());
  return std::nullopt;
}

// Nesting depth at which a stored JSON object is refused.
inline constexpr std::uint32_t JSON_OBJECT_DEPTH_LIMIT = 128;

}  // namespace tessera::schema
