// Term: the byte string under which a value is indexed and looked up.
//
//   bytes 0..3   field number, u32 big-endian
//   byte  4      type code (TermType)
//   bytes 5..    value bytes:
//       's' text    UTF-8 as is              'h' facet  the encoded path
//       'u' u64     8 bytes big-endian       'b' bytes  as is
//       'i' i64     8 bytes BE of the signed mapping
//       'f' f64     8 bytes BE of the float mapping
//       'd' date    8 bytes BE of the signed mapping of the whole seconds since 1970
//       'j' JSON    path, 0x00, inner type code, inner value bytes; the path is the
//                   keys from the root, each followed by 0x01 except the last
//
// Numbers are big-endian and mapped so that, within one field and type, the
// bytewise order of terms is the numeric order; the field comes first, so sorted
// terms are grouped by field. A numeric or date term is exactly 13 bytes.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/common/endian.h"
#include "tessera/schema/date_time.h"
#include "tessera/schema/facet.h"
#include "tessera/schema/field.h"
#include "tessera/schema/field_type.h"

namespace tessera::schema {

enum class TermType : std::uint8_t {
  Str = 's',
  U64 = 'u',
  I64 = 'i',
  F64 = 'f',
  Date = 'd',
  Facet = 'h',
  Bytes = 'b',
  Json = 'j',
};

// The type of a byte, or nothing when it is not one of the eight codes.
std::optional<TermType> term_type_from_code(std::uint8_t code) noexcept;
// "Str", "U64", "I64", "F64", "Date", "Facet", "Bytes", "Json"
std::string_view term_type_name(TermType type) noexcept;
// The type of the terms of a field of the given kind.
TermType term_type_of(Type field_type) noexcept;

inline constexpr std::uint8_t JSON_PATH_SEGMENT_SEP = 1;
inline constexpr std::uint8_t JSON_END_OF_PATH = 0;
inline constexpr std::size_t TERM_HEADER_LEN = 5;
inline constexpr std::size_t TERM_NUMERIC_LEN = 13;

// Why a term cannot be read: "the byte representation is too short" or "The term
// has an invalid type code". Such a term is a fault of the code that built it.
struct MalformedTerm {
  std::string_view message;
  friend bool operator==(MalformedTerm, MalformedTerm) = default;
};

class Term {
 public:
  // An empty buffer (not yet a valid term).
  Term() = default;
  static Term from_bytes(std::span<const std::uint8_t> bytes) { return Term(std::vector(bytes.begin(), bytes.end())); }
  // The 5-byte header alone, with room for `capacity` value bytes.
  static Term with_header(Field field, TermType type, std::size_t capacity = 0);

  // Field number (bytes 0..3); 0 for a buffer shorter than 4 bytes.
  Field field() const noexcept;
  std::expected<TermType, MalformedTerm> typ() const noexcept;
  // Bytes 5 onward (empty for a buffer of 5 bytes or fewer).
  std::span<const std::uint8_t> value_bytes() const noexcept;
  std::span<const std::uint8_t> as_slice() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return bytes_.size(); }

  // The value read back, when the type matches and there are exactly 8 value bytes.
  std::optional<std::uint64_t> as_u64() const noexcept;
  std::optional<std::int64_t> as_i64() const noexcept;
  std::optional<double> as_f64() const noexcept;
  std::optional<DateTime> as_date() const noexcept;
  // The text of a Str term, when its value bytes are UTF-8.
  std::optional<std::string_view> as_str() const noexcept;

  // Rewrites the header, dropping the value bytes. Inline: the indexer sets it
  // for every field of every document.
  void set_field_and_type(Field field, TermType type) {
    bytes_.resize(TERM_HEADER_LEN);
    common::store_u32_be(bytes_.data(), field.value);
    bytes_[4] = static_cast<std::uint8_t>(type);
  }
  // Keep bytes 0..4 (padding a shorter buffer with zero bytes), then the 8 value
  // bytes: the term becomes 13 bytes long; the type byte is not touched.
  void set_u64(std::uint64_t v);
  void set_i64(std::int64_t v);
  void set_f64(double v);
  void set_date(DateTime v);
  // Replaces the value bytes.
  void set_bytes(std::span<const std::uint8_t> bytes);
  void set_text(std::string_view text);
  void append_bytes(std::span<const std::uint8_t> bytes);
  void append_text(std::string_view text);
  // Keeps the first `len` bytes (no-op when already shorter).
  void truncate(std::size_t len);
  // The buffer, for builders that keep their own positions in it.
  std::vector<std::uint8_t>& buffer() noexcept { return bytes_; }

  // Term(type=U64, field=2, 5)
  std::expected<std::string, MalformedTerm> debug_text() const;
  // The debug text, or the malformation's message.
  void debug_to(std::string& out) const;

  // The order of the bytes, as unsigned bytes. Written out rather than defaulted: GCC 12
  // sees the defaulted comparison's memcmp with an unbounded length (-Wstringop-overread).
  friend std::strong_ordering operator<=>(const Term& a, const Term& b) noexcept {
    const std::size_t common = std::min(a.bytes_.size(), b.bytes_.size());
    if (common != 0) {
      if (const int order = std::memcmp(a.bytes_.data(), b.bytes_.data(), common); order != 0) return order <=> 0;
    }
    return a.bytes_.size() <=> b.bytes_.size();
  }
  friend bool operator==(const Term&, const Term&) = default;

 private:
  explicit Term(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void set_fixed(std::uint64_t mapped);
  std::vector<std::uint8_t> bytes_;
};

Term term_from_field_u64(Field field, std::uint64_t v);
Term term_from_field_i64(Field field, std::int64_t v);
Term term_from_field_f64(Field field, double v);
// The whole seconds below the instant (fractions dropped).
Term term_from_field_date(Field field, DateTime v);
Term term_from_field_text(Field field, std::string_view text);
Term term_from_field_bytes(Field field, std::span<const std::uint8_t> bytes);
Term term_from_field_facet(Field field, const Facet& facet);
// The bytes unchanged, no validation.
Term term_from_field_with_type(Field field, TermType type, std::span<const std::uint8_t> value_bytes);

// The value text of a term's type and value bytes (what follows "field=N, " in
// the debug text); empty when the bytes cannot be decoded for that type.
std::string fmt_term_value(TermType type, std::span<const std::uint8_t> value_bytes);
// Term(type=U64, field=2, 5), or why the term cannot be read.
inline std::expected<std::string, MalformedTerm> fmt_term_debug(const Term& term) { return term.debug_text(); }

// The setters under the names the segment writer uses.
inline void term_set_u64(Term& term, std::uint64_t v) { term.set_u64(v); }
inline void term_set_i64(Term& term, std::int64_t v) { term.set_i64(v); }
inline void term_set_f64(Term& term, double v) { term.set_f64(v); }

// Builds the terms of the values inside one JSON object of a json_object field:
// push the keys down to a value, set the value, pop back up.
class JsonTermWriter {
 public:
  // Resets `term` to the field's header with type 'j'. The writer uses the term
  // as its buffer; the term must outlive it.
  JsonTermWriter(Field field, Term& term);

  void push_path_segment(std::string_view key);
  // Popping the root stops the program (a broken invariant).
  void pop_path_segment();

  // End the path and write a text type; the caller then appends the token text.
  void set_str();
  void set_str(std::string_view text);
  void set_u64(std::uint64_t v);
  void set_i64(std::int64_t v);
  void set_f64(double v);
  void set_date(DateTime v);

  const Term& term() const noexcept { return *term_; }
  std::size_t depth() const noexcept { return path_stack_.size() - 1; }

 private:
  // Cuts the buffer back to the end of the current path and terminates it.
  void end_path();
  void set_fixed(TermType type, std::uint64_t mapped);

  Term* term_;
  std::vector<std::size_t> path_stack_;
};

}  // namespace tessera::schema
