/*
 * Builds, reads and prints the byte strings used as index terms. Builders write a five-byte header
 * and then the value bytes; numbers first pass through an order-preserving mapping, which the
 * typed readers undo after checking type code and length. JsonTermWriter works directly in a
 * caller's Term: it keeps a stack of path end offsets, and pushing, popping or setting a value
 * first cuts the buffer back to one of them, so a single term can serve a whole object.
 */
#include "tessera/schema/term.h"

#include <fmt/format.h>

#include "tessera/common/endian.h"
#include "tessera/common/order_preserving.h"
#include "tessera/core/debug_fmt.h"
#include "tessera/core/poison_lock.h"
#include "tessera/json/utf8.h"

namespace tessera::schema {
namespace {

constexpr MalformedTerm kTooShort{"the byte representation is too short"};
constexpr MalformedTerm kInvalidType{"The term has an invalid type code"};

// Reinterprets the bytes in place, without a copy or a check; the callers validate UTF-8 before
// using the result as text.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Demands exactly 8 bytes, so a truncated number and one with trailing bytes both give nothing.
std::optional<std::uint64_t> fixed_u64(std::span<const std::uint8_t> value) {
  if (value.size() != 8) return std::nullopt;
  return common::load_u64_be(value.data());
}

std::string format_f64(double v) { return fmt::format("{}", v); }

}  // namespace

// The cast is valid because each accepted character is the value of an enumerator. A code added to
// TermType must be listed here too, or typ() reports terms of that type as invalid.
std::optional<TermType> term_type_from_code(std::uint8_t code) noexcept {
  switch (code) {
    case 's':
    case 'u':
    case 'i':
    case 'f':
    case 'd':
    case 'h':
    case 'b':
    case 'j':
      return static_cast<TermType>(code);
    default:
      return std::nullopt;
  }
}

std::string_view term_type_name(TermType type) noexcept {
  switch (type) {
    case TermType::Str:
      return "Str";
    case TermType::U64:
      return "U64";
    case TermType::I64:
      return "I64";
    case TermType::F64:
      return "F64";
    case TermType::Date:
      return "Date";
    case TermType::Facet:
      return "Facet";
    case TermType::Bytes:
      return "Bytes";
    case TermType::Json:
      return "Json";
  }
  return "Str";
}

TermType term_type_of(Type field_type) noexcept {
  switch (field_type) {
    case Type::Text:
      return TermType::Str;
    case Type::U64:
      return TermType::U64;
    case Type::I64:
      return TermType::I64;
    case Type::F64:
      return TermType::F64;
    case Type::Date:
      return TermType::Date;
    case Type::Facet:
      return TermType::Facet;
    case Type::Bytes:
      return TermType::Bytes;
    case Type::JsonObject:
      return TermType::Json;
  }
  return TermType::Str;
}

// ---------------------------------------------------------------------------
// Term

Term Term::with_header(Field field, TermType type, std::size_t capacity) {
  Term t;
  // Reserves header and value together, so appending up to `capacity` value bytes does not
  // reallocate.
  t.bytes_.reserve(TERM_HEADER_LEN + capacity);
  t.set_field_and_type(field, type);
  return t;
}

Field Term::field() const noexcept {
  // The fallback equals a real field number; only typ() tells a short buffer from a term of field
  // 0.
  if (bytes_.size() < 4) return Field(0);
  return Field(common::load_u32_be(bytes_.data()));
}

std::expected<TermType, MalformedTerm> Term::typ() const noexcept {
  if (bytes_.size() < TERM_HEADER_LEN) return std::unexpected(kTooShort);
  auto type = term_type_from_code(bytes_[4]);
  if (!type) return std::unexpected(kInvalidType);
  return *type;
}

std::span<const std::uint8_t> Term::value_bytes() const noexcept {
  if (bytes_.size() <= TERM_HEADER_LEN) return {};
  return std::span(bytes_).subspan(TERM_HEADER_LEN);
}

std::optional<std::uint64_t> Term::as_u64() const noexcept {
  // The type code has to be checked as well as the length: i64, f64 and date values are also 8
  // bytes and would otherwise decode as a wrong number.
  if (bytes_.size() < TERM_HEADER_LEN || bytes_[4] != 'u') return std::nullopt;
  return fixed_u64(value_bytes());
}
std::optional<std::int64_t> Term::as_i64() const noexcept {
  if (bytes_.size() < TERM_HEADER_LEN || bytes_[4] != 'i') return std::nullopt;
  auto v = fixed_u64(value_bytes());
  return v ? std::optional(common::u64_to_i64(*v)) : std::nullopt;
}
std::optional<double> Term::as_f64() const noexcept {
  if (bytes_.size() < TERM_HEADER_LEN || bytes_[4] != 'f') return std::nullopt;
  auto v = fixed_u64(value_bytes());
  return v ? std::optional(common::u64_to_f64(*v)) : std::nullopt;
}
std::optional<DateTime> Term::as_date() const noexcept {
  if (bytes_.size() < TERM_HEADER_LEN || bytes_[4] != 'd') return std::nullopt;
  auto v = fixed_u64(value_bytes());
  return v ? std::optional(DateTime::from_timestamp_secs(common::u64_to_i64(*v))) : std::nullopt;
}
// The view points into the term's own buffer, so changing or destroying the term invalidates it.
std::optional<std::string_view> Term::as_str() const noexcept {
  if (bytes_.size() < TERM_HEADER_LEN || bytes_[4] != 's') return std::nullopt;
  const std::string_view text = as_chars(value_bytes());
  if (!json::is_valid_utf8(text)) return std::nullopt;
  return text;
}

void Term::set_fixed(std::uint64_t mapped) {
  bytes_.resize(TERM_HEADER_LEN);  // pads a shorter buffer with zero bytes
  bytes_.resize(TERM_NUMERIC_LEN);
  // Big-endian storage makes byte order match numeric order: 255 ends in 00 FF and 256 in 01 00,
  // so 255 sorts first. Little-endian bytes would reverse the two.
  common::store_u64_be(bytes_.data() + TERM_HEADER_LEN, mapped);
}

void Term::set_u64(std::uint64_t v) { set_fixed(v); }
void Term::set_i64(std::int64_t v) { set_fixed(common::i64_to_u64(v)); }
void Term::set_f64(double v) { set_fixed(common::f64_to_u64(v)); }
void Term::set_date(DateTime v) { set_fixed(common::i64_to_u64(v.timestamp_secs())); }

void Term::set_bytes(std::span<const std::uint8_t> bytes) {
  bytes_.resize(TERM_HEADER_LEN);
  append_bytes(bytes);
}
void Term::set_text(std::string_view text) { set_bytes(as_bytes(text)); }
void Term::append_bytes(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
void Term::append_text(std::string_view text) { append_bytes(as_bytes(text)); }
void Term::truncate(std::size_t len) {
  // Without the test, resize would lengthen a shorter buffer with zero bytes.
  if (len < bytes_.size()) bytes_.resize(len);
}

std::expected<std::string, MalformedTerm> Term::debug_text() const {
  // Checking the type first also guarantees the four bytes that field() reads below.
  auto type = typ();
  if (!type) return std::unexpected(type.error());
  std::string out = "Term(type=";
  out += term_type_name(*type);
  fmt::format_to(std::back_inserter(out), ", field={}, ", field().value);
  // A value that does not decode adds no text and is not an error: a U64 term of field 2 with
  // three value bytes prints as "Term(type=U64, field=2, )".
  out += fmt_term_value(*type, value_bytes());
  out += ')';
  return out;
}

void Term::debug_to(std::string& out) const {
  auto text = debug_text();
  if (text)
    out += *text;
  else
    out += text.error().message;
}

std::string fmt_term_value(TermType type, std::span<const std::uint8_t> value) {
  switch (type) {
    case TermType::Str: {
      const std::string_view text = as_chars(value);
      return json::is_valid_utf8(text) ? core::quoted(text) : std::string();
    }
    case TermType::U64: {
      auto v = fixed_u64(value);
      return v ? fmt::format("{}", *v) : std::string();
    }
    case TermType::I64: {
      auto v = fixed_u64(value);
      return v ? fmt::format("{}", common::u64_to_i64(*v)) : std::string();
    }
    case TermType::F64: {
      auto v = fixed_u64(value);
      return v ? format_f64(common::u64_to_f64(*v)) : std::string();
    }
    case TermType::Date: {
      auto v = fixed_u64(value);
      return v ? DateTime::from_timestamp_secs(common::u64_to_i64(*v)).to_rfc3339() : std::string();
    }
    case TermType::Facet: {
      const std::string_view text = as_chars(value);
      if (!json::is_valid_utf8(text)) return {};
      return core::quoted(Facet::from_encoded(std::string(text)).to_path_string());
    }
    case TermType::Bytes:
      return core::to_debug_string(std::vector<std::uint8_t>(value.begin(), value.end()));
    case TermType::Json: {
      const std::string_view all = as_chars(value);
      const auto end = all.find(static_cast<char>(JSON_END_OF_PATH));
      // The end byte must be followed by at least a type code; the inner value itself may be
      // empty.
      if (end == std::string_view::npos || end + 1 >= all.size()) return {};
      const std::string_view path = all.substr(0, end);
      if (!json::is_valid_utf8(path)) return {};
      auto inner = term_type_from_code(static_cast<std::uint8_t>(all[end + 1]));
      if (!inner) return {};
      std::string out = "path=";
      // The keys "a" and "b", stored as a 0x01 b, print as "path=a.b".
      for (char c : path) out.push_back(c == static_cast<char>(JSON_PATH_SEGMENT_SEP) ? '.' : c);
      out += ", vtype=";
      out += term_type_name(*inner);
      out += ", ";
      // Skips the end byte and the type code. Each nested call gets at least two bytes fewer, so
      // the recursion ends even if the inner type is Json again.
      out += fmt_term_value(*inner, value.subspan(end + 2));
      return out;
    }
  }
  return {};
}

Term term_from_field_u64(Field field, std::uint64_t v) {
  Term t = Term::with_header(field, TermType::U64, 8);
  t.set_u64(v);
  return t;
}
Term term_from_field_i64(Field field, std::int64_t v) {
  Term t = Term::with_header(field, TermType::I64, 8);
  t.set_i64(v);
  return t;
}
Term term_from_field_f64(Field field, double v) {
  Term t = Term::with_header(field, TermType::F64, 8);
  t.set_f64(v);
  return t;
}
Term term_from_field_date(Field field, DateTime v) {
  Term t = Term::with_header(field, TermType::Date, 8);
  t.set_date(v);
  return t;
}
Term term_from_field_text(Field field, std::string_view text) {
  Term t = Term::with_header(field, TermType::Str, text.size());
  t.append_text(text);
  return t;
}
Term term_from_field_bytes(Field field, std::span<const std::uint8_t> bytes) {
  Term t = Term::with_header(field, TermType::Bytes, bytes.size());
  t.append_bytes(bytes);
  return t;
}
Term term_from_field_facet(Field field, const Facet& facet) {
  Term t = Term::with_header(field, TermType::Facet, facet.encoded_str().size());
  t.append_text(facet.encoded_str());
  return t;
}
// The length is not checked against the type: three bytes under U64 build a term that as_u64()
// reads as nothing.
Term term_from_field_with_type(Field field, TermType type, std::span<const std::uint8_t> value_bytes) {
  Term t = Term::with_header(field, type, value_bytes.size());
  t.append_bytes(value_bytes);
  return t;
}

// ---------------------------------------------------------------------------
// JsonTermWriter

JsonTermWriter::JsonTermWriter(Field field, Term& term) : term_(&term) {
  term_->set_field_and_type(field, TermType::Json);
  path_stack_.reserve(10);
  // The root entry marks the end of the header. It is never popped, so path_stack_.back() is
  // always valid and depth() can subtract one.
  path_stack_.push_back(TERM_HEADER_LEN);
}

// Each stack entry is the offset just past a key's separator. After the 5-byte header, pushing "a"
// ends at 7 and pushing "b" at 9, leaving the stack as 5, 7, 9.
void JsonTermWriter::push_path_segment(std::string_view key) {
  auto& buf = term_->buffer();
  buf.resize(path_stack_.back());
  // A value set at the parent level turned its last separator into the end byte; it must become a
  // separator again before another key follows. At the root the last byte is the type code, which
  // must stay.
  if (path_stack_.size() > 1) buf.back() = JSON_PATH_SEGMENT_SEP;
  buf.insert(buf.end(), key.begin(), key.end());
  buf.push_back(JSON_PATH_SEGMENT_SEP);
  path_stack_.push_back(buf.size());
}

void JsonTermWriter::pop_path_segment() {
  // Refuses to drop the root entry, which the other methods read without checking.
  if (path_stack_.size() <= 1) core::abort_with("assertion failed: !self.path_stack.is_empty()");
  path_stack_.pop_back();
  // Removes the popped key along with any value written after it.
  term_->buffer().resize(path_stack_.back());
}

void JsonTermWriter::end_path() {
  auto& buf = term_->buffer();
  buf.resize(path_stack_.back());
  // At the root there is no key whose separator could end the path: the empty
  // path gets its own end byte rather than overwriting the type code.
  if (path_stack_.size() > 1)
    buf.back() = JSON_END_OF_PATH;
  else
    buf.push_back(JSON_END_OF_PATH);
}

// Leaves the term open after the type code. Calling it again discards the token appended since, so
// the next token does not run on from the previous one.
void JsonTermWriter::set_str() {
  end_path();
  term_->buffer().push_back(static_cast<std::uint8_t>(TermType::Str));
}

void JsonTermWriter::set_str(std::string_view text) {
  set_str();
  term_->append_text(text);
}

// Term's own numeric setters cannot be used here, since they cut the buffer to the header and
// would erase the path.
void JsonTermWriter::set_fixed(TermType type, std::uint64_t mapped) {
  end_path();
  auto& buf = term_->buffer();
  buf.push_back(static_cast<std::uint8_t>(type));
  // The value's position depends on the path: for the key "a" the end byte is at 6, the type code
  // at 7 and the number at 8 to 15. The offset is kept rather than a pointer because resize may
  // move the buffer.
  const std::size_t n = buf.size();
  buf.resize(n + 8);
  common::store_u64_be(buf.data() + n, mapped);
}

void JsonTermWriter::set_u64(std::uint64_t v) { set_fixed(TermType::U64, v); }
void JsonTermWriter::set_i64(std::int64_t v) { set_fixed(TermType::I64, common::i64_to_u64(v)); }
void JsonTermWriter::set_f64(double v) { set_fixed(TermType::F64, common::f64_to_u64(v)); }
void JsonTermWriter::set_date(DateTime v) { set_fixed(TermType::Date, common::i64_to_u64(v.timestamp_secs())); }

}  // namespace tessera::schema
