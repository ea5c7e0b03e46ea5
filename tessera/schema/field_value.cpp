/*
 * Writes and reads the binary form of one field value: four little-endian bytes of field number, a
 * code byte, then a payload whose shape the code decides. Text, facets and bytes are written by
 * put_length_prefixed; the other kinds go through write_payload once the field number is out.
 * Reading goes through read_payload, whose helpers share one cursor and move it past what they
 * take. A failed write leaves the output as it was, while a failed read may leave the cursor
 * partway.
 */
#include "tessera/schema/field_value.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "tessera/common/endian.h"
#include "tessera/common/order_preserving.h"
#include "tessera/common/vint.h"
#include "tessera/core/debug_fmt.h"
#include "tessera/json/decode.h"
#include "tessera/json/reader.h"
#include "tessera/json/utf8.h"
#include "tessera/json/writer.h"

namespace tessera::schema {
namespace {

// These numbers are part of the written bytes, so changing one makes existing data read as another
// kind. They follow neither the order nor the values of Type: a date is 5 here and 4 there.
enum Code : std::uint8_t {
  kText = 0,
  kU64 = 1,
  kI64 = 2,
  kFacet = 3,
  kBytes = 4,
  kDate = 5,
  kF64 = 6,
  kExtended = 7,
  kJsonObject = 8,
};
// Second code byte, written after kExtended to tell the extended kinds apart.
constexpr std::uint8_t kExtPreTokenized = 0;

std::string_view chars_of(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

IoError not_utf8() { return IoError::invalid_data("stream did not contain valid UTF-8"); }

// Walks the whole value, object keys included; numbers, booleans and null hold no text and pass.
bool json_is_utf8(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::String:
      return json::is_valid_utf8(v.str());
    case json::Kind::Array:
      for (const auto& item : v.items())
        if (!json_is_utf8(item)) return false;
      return true;
    case json::Kind::Object:
      for (const auto& m : v.members())
        if (!json::is_valid_utf8(m.key) || !json_is_utf8(m.value)) return false;
      return true;
    default:
      return true;
  }
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) { common::append_le(out, v); }

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  common::vint_append(text.size(), out);
  out.insert(out.end(), text.begin(), text.end());
}

std::span<const std::uint8_t> as_bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A whole field value whose payload is a VInt length and bytes (text, facet,
// bytes), in two appends: the field, code and length together, then the bytes.
void put_length_prefixed(std::vector<std::uint8_t>& out, Field field, Code code, std::span<const std::uint8_t> payload) {
  // Room for the longest head: 4 bytes of field, 1 of code and the longest VInt.
  std::array<std::uint8_t, 5 + common::VINT_MAX_LEN> head;
  common::store_u32_le(head.data(), field.value);
  head[4] = code;
  std::array<std::uint8_t, common::VINT_MAX_LEN> len;
  const std::size_t len_bytes = common::vint_encode(payload.size(), len);
  std::memcpy(head.data() + 5, len.data(), len_bytes);
  // Only the used part of head is copied. Text "abc" in field 3 gives 3 0 0 0, code 0, the VInt of
  // 3, then the three letters.
  out.insert(out.end(), head.begin(), head.begin() + 5 + len_bytes);
  out.insert(out.end(), payload.begin(), payload.end());
}

// The code and payload of the kinds with a fixed-width or JSON payload; the
// field is already written.
IoResult<void> write_payload(const Value& value, std::vector<std::uint8_t>& out) {
  switch (value.kind()) {
    case ValueKind::Str:
    case ValueKind::Facet:
    case ValueKind::Bytes:
      // Leaving the switch here would report success with no code or payload written, so these
      // kinds must not be sent this way.
      break;  // written whole by put_length_prefixed
    case ValueKind::U64:
      out.push_back(kU64);
      put_u64(out, *value.as_u64());
      return {};
    case ValueKind::I64:
      out.push_back(kI64);
      // The cast keeps the bit pattern: -1 is written as eight bytes of 255, and the cast in
      // read_payload turns it back into -1.
      put_u64(out, static_cast<std::uint64_t>(*value.as_i64()));
      return {};
    case ValueKind::Date:
      out.push_back(kDate);
      // Only whole seconds are written, so a date with a fraction does not compare equal after a
      // round trip.
      put_u64(out, static_cast<std::uint64_t>(value.as_date()->timestamp_secs()));
      return {};
    case ValueKind::F64:
      out.push_back(kF64);
      // Stores the mapped number, not the raw bits of the double; the reader must undo it with
      // u64_to_f64.
      put_u64(out, common::f64_to_u64(*value.as_f64()));
      return {};
    case ValueKind::PreTokStr: {
      auto text = tokenizer::to_json(*value.as_pre_tok_str());
      if (!text) return std::unexpected(IoError::other("Failed to dump Value::PreTokStr(_) to json."));
      out.push_back(kExtended);
      out.push_back(kExtPreTokenized);
      put_text(out, *text);
      return {};
    }
    case ValueKind::JsonObject: {
      const json::Value& object = *value.as_json_object();
      if (!json_is_utf8(object))
        return std::unexpected(IoError(IoErrorKind::InvalidInput, "JSON object value is not valid UTF-8"));
      out.push_back(kJsonObject);
      const std::string text = json::to_string(object, json::Style::Compact);
      // No length goes in front: the reader finds the end of the object by parsing, unlike the
      // text of a pre-tokenized value.
      out.insert(out.end(), text.begin(), text.end());
      return {};
    }
  }
  return {};
}

// Takes n bytes off the front without copying, so the result lives only as long as the underlying
// data. When too few are left, the cursor does not move.
IoResult<std::span<const std::uint8_t>> read_exact(std::span<const std::uint8_t>& cursor, std::size_t n) {
  if (cursor.size() < n) return std::unexpected(IoError::unexpected_eof());
  auto head = cursor.first(n);
  cursor = cursor.subspan(n);
  return head;
}

IoResult<std::uint64_t> read_u64(std::span<const std::uint8_t>& cursor) {
  auto bytes = TESSERA_TRY(read_exact(cursor, 8));
  return common::load_u64_le(bytes.data());
}

// A VInt length, then at most that many bytes, which must be UTF-8.
IoResult<std::string> read_text(std::span<const std::uint8_t>& cursor) {
  const std::uint64_t declared = TESSERA_TRY(common::vint_read(cursor));
  // Compares before narrowing, so a huge length cannot wrap. A length of 10 with 4 bytes left
  // takes those 4 without an error, whereas the kBytes case reports an end of file.
  const std::size_t n = declared < cursor.size() ? static_cast<std::size_t>(declared) : cursor.size();
  const std::string_view text = chars_of(cursor.first(n));
  // Moves on before the UTF-8 check, so refused text has been consumed as well.
  cursor = cursor.subspan(n);
  if (!json::is_valid_utf8(text)) return std::unexpected(not_utf8());
  return std::string(text);
}

// Keeps the difference between data that stops too early and data that is malformed.
IoError json_failure(const json::Error& e) {
  return IoError(e.is_eof() ? IoErrorKind::UnexpectedEof : IoErrorKind::InvalidData, e.to_string());
}

IoResult<Value> read_json_object(std::span<const std::uint8_t>& cursor) {
  std::size_t consumed = 0;
  json::ReadOptions options;
  options.max_depth = JSON_OBJECT_DEPTH_LIMIT - 1;
  // Parses one JSON value off the front and reports its length in consumed; what follows belongs
  // to the next field value.
  auto parsed = json::parse_prefix(chars_of(cursor), consumed, options);
  if (!parsed) return std::unexpected(json_failure(parsed.error()));
  // Any complete JSON value parses, so an array or a number has to be refused here. The cursor has
  // not moved yet at this point.
  if (!parsed->is_object()) return std::unexpected(json_failure(json::invalid_type(*parsed, "a map")));
  cursor = cursor.subspan(std::min(consumed, cursor.size()));
  return Value::json_object(std::move(*parsed));
}

IoResult<Value> read_payload(std::uint8_t code, std::span<const std::uint8_t>& cursor) {
  switch (code) {
    case kText:
      return Value::str(TESSERA_TRY(read_text(cursor)));
    case kU64:
      return Value::u64(TESSERA_TRY(read_u64(cursor)));
    case kI64:
      return Value::i64(static_cast<std::int64_t>(TESSERA_TRY(read_u64(cursor))));
    case kFacet:
      // The stored path is already encoded, so it must not pass through from_text, which would
      // demand a leading "/" and treat backslashes as escapes.
      return Value::facet(Facet::from_encoded(TESSERA_TRY(read_text(cursor))));
    case kBytes: {
      const std::uint64_t declared = TESSERA_TRY(common::vint_read(cursor));
      if (declared > cursor.size()) {
        // Uses up the remaining bytes before failing, where read_exact alone would leave them in
        // place.
        cursor = cursor.subspan(cursor.size());
        return std::unexpected(IoError::unexpected_eof());
      }
      auto bytes = TESSERA_TRY(read_exact(cursor, static_cast<std::size_t>(declared)));
      return Value::bytes(bytes);
    }
    case kDate:
      return Value::date(DateTime::from_timestamp_secs(static_cast<std::int64_t>(TESSERA_TRY(read_u64(cursor)))));
    case kF64:
      return Value::f64(common::u64_to_f64(TESSERA_TRY(read_u64(cursor))));
    case kExtended: {
      const std::uint8_t ext = TESSERA_TRY(read_exact(cursor, 1))[0];
      // Checked before the text is read, since an unknown extended code says nothing about the
      // shape of its payload.
      if (ext != kExtPreTokenized)
        return std::unexpected(IoError::invalid_data(fmt::format("No extened field type is associated with code {}", ext)));
      const std::string text = TESSERA_TRY(read_text(cursor));
      auto value = tokenizer::pre_tokenized_from_json(text);
      if (!value) return std::unexpected(IoError::other("Failed to parse string data as Value::PreTokStr(_)."));
      return Value::pre_tok_str(std::move(*value));
    }
    case kJsonObject:
      return read_json_object(cursor);
    default:
      return std::unexpected(IoError::invalid_data(fmt::format("No field type is associated with code {}", code)));
  }
}

}  // namespace

IoResult<void> FieldValue::serialize(std::vector<std::uint8_t>& out) const {
  // Text and bytes first: most stored values are one of them.
  Code code = kText;
  std::string_view text;
  std::span<const std::uint8_t> payload;
  if (const std::string* str = value.as_str()) {
    text = *str;
  } else if (const std::vector<std::uint8_t>* bytes = value.as_bytes()) {
    code = kBytes;
    payload = *bytes;
  } else if (const Facet* facet = value.as_facet()) {
    code = kFacet;
    text = facet->encoded_str();
  } else {
    // The field number goes out before write_payload can fail, so the old size is kept to take it
    // back.
    const std::size_t start = out.size();
    common::append_le(out, field.value);
    auto written = write_payload(value, out);
    if (!written) out.resize(start);
    return written;
  }
  // Raw bytes may hold anything; text and facet paths are checked before the first byte is
  // written, so this failure needs no rollback.
  if (code != kBytes) {
    if (!json::is_valid_utf8(text)) {
      return std::unexpected(IoError(IoErrorKind::InvalidInput, code == kText ? "text value is not valid UTF-8"
                                                                              : "facet path is not valid UTF-8"));
    }
    payload = as_bytes_of(text);
  }
  put_length_prefixed(out, field, code, payload);
  return {};
}

// Undoes serialize in the same order. A failure after the field number leaves the cursor past the
// bytes already taken, so a caller who wants to retry must keep its own copy of the span.
IoResult<FieldValue> FieldValue::deserialize(std::span<const std::uint8_t>& cursor) {
  const auto field_bytes = TESSERA_TRY(read_exact(cursor, 4));
  const Field field(common::load_u32_le(field_bytes.data()));
  const std::uint8_t code = TESSERA_TRY(read_exact(cursor, 1))[0];
  Value value = TESSERA_TRY(read_payload(code, cursor));
  return FieldValue{field, std::move(value)};
}

void FieldValue::debug_to(std::string& out) const {
  core::debug_struct(out, "FieldValue").field("field", field).field("value", value).finish();
}

}  // namespace tessera::schema
