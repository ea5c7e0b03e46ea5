/*
 * Reads JSON text through a cursor that moves forward byte by byte and can either build a value
 * tree, step over a value, or let the caller walk arrays and objects. The begin and next calls
 * answer true when an element or member follows and false once the closing bracket is consumed;
 * for objects, key() must run before each value is read. All of them share the position, the line
 * bookkeeping and the nesting depth. A failed call does not put the cursor or the depth back, so
 * reading should stop at the first error.
 */
#include "tessera/json/reader.h"

#include <charconv>
#include <cmath>

#include "tessera/core/check.h"
#include "tessera/core/utf8.h"
#include "tessera/json/utf8.h"

namespace tessera::json {
namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Power of ten of the leading significant digit of a well-formed number text.
long long decimal_exponent(std::string_view t) {
  // Used to tell overflow from underflow, so only the magnitude matters. "123.4e5" has three
  // integer digits and gives 2 + 5 = 7; "0.0012" has two zeros after the point and gives -3.
  std::size_t k = 0;
  if (k < t.size() && t[k] == '-') ++k;
  long long int_digits = 0;
  long long lead_zero_fraction = 0;
  bool seen_nonzero = false;
  for (; k < t.size() && t[k] >= '0' && t[k] <= '9'; ++k) {
    if (t[k] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
  }
  if (k < t.size() && t[k] == '.') {
    ++k;
    for (; k < t.size() && t[k] >= '0' && t[k] <= '9'; ++k) {
      // Only zeros before the first significant digit count; with a non-zero integer part this
      // stays 0.
      if (!seen_nonzero && t[k] == '0') ++lead_zero_fraction;
      else seen_nonzero = true;
    }
  }
  long long exp = 0;
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    bool neg = false;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) neg = t[k++] == '-';
    for (; k < t.size() && t[k] >= '0' && t[k] <= '9'; ++k) {
      // Growth stops once the value reaches 10^9, so it stays below 10^10 and a very long exponent
      // cannot overflow.
      if (exp < 1'000'000'000) exp = exp * 10 + (t[k] - '0');
    }
    if (neg) exp = -exp;
  }
  long long lead = int_digits > 0 ? int_digits - 1 : -(lead_zero_fraction + 1);
  return lead + exp;
}

}  // namespace

// Recursive descent over the bytes. The line is tracked in the white space only:
// a line feed can appear nowhere else in well-formed JSON. Reading a value whole
// and stepping over one share the grammar below; only conversion differs.

void Cursor::skip_ws() noexcept {
  while (i_ < s_.size()) {
    const char c = s_[i_];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i_;
    } else if (c == '\n') {
      ++i_;
      ++line_;
      // Columns are counted from this offset, so it must move together with the line number. A
      // carriage return alone starts no line, and CR LF counts once.
      line_start_ = i_;
    } else {
      break;
    }
  }
}

// Reads one value and ignores whatever follows it; finish() is what rejects leftover text.
Result<Value> Cursor::value() {
  skip_ws();
  Value v;
  if (auto r = read_value(v); !r) return std::unexpected(std::move(r.error()));
  return v;
}

Result<void> Cursor::skip() {
  skip_ws();
  return skip_value();
}

Result<void> Cursor::finish() {
  skip_ws();
  if (i_ < s_.size()) return std::unexpected(peek_error(Category::Syntax, "trailing characters"));
  return {};
}

// Returns the next significant byte without consuming it, so a caller can choose a reader by the
// value's first character.
Result<char> Cursor::peek() {
  skip_ws();
  if (i_ >= s_.size()) return std::unexpected(peek_error(Category::Eof, kEofValue));
  return s_[i_];
}

Result<bool> Cursor::take_null() {
  skip_ws();
  // End of text is answered with false, not an error; the read that follows reports it. A word
  // that starts with n but is not null is an error.
  if (i_ >= s_.size() || s_[i_] != 'n') return false;
  if (auto r = ident("null"); !r) return std::unexpected(std::move(r.error()));
  return true;
}

Cursor::Status Cursor::enter() {
  // Caps the nesting, and with it the recursion of read_value() and skip_value(). With a limit of
  // 2, "[[" is accepted and a third bracket fails. Each success is paired with a decrement where
  // the closing bracket is consumed.
  if (depth_ + 1 > options_.max_depth)
    return std::unexpected(peek_error(Category::Syntax, "recursion limit exceeded"));
  ++depth_;
  return {};
}

Result<bool> Cursor::begin_array() {
  skip_ws();
  // The caller must have seen the bracket already, for instance through peek(); anything else is a
  // programming error, not bad input.
  TESSERA_CHECK(i_ < s_.size() && s_[i_] == '[', "begin_array away from an array");
  // The depth is checked before the bracket is consumed, so the error is raised with the cursor
  // still on it.
  if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
  ++i_;
  skip_ws();
  // Tested here so that "[" alone is reported as an unfinished list; read_value() would call it an
  // unfinished value.
  if (i_ >= s_.size()) return std::unexpected(peek_error(Category::Eof, kEofList));
  if (s_[i_] == ']') {
    ++i_;
    --depth_;
    return false;
  }
  return true;
}

// Call it after each element has been fully read. On true the cursor is past the comma and any
// white space, at the first byte of the next element, as read_value() and skip_value() require.
Result<bool> Cursor::next_element() {
  skip_ws();
  if (i_ >= s_.size()) return std::unexpected(peek_error(Category::Eof, kEofList));
  const char c = s_[i_];
  if (c == ']') {
    ++i_;
    --depth_;
    return false;
  }
  if (c != ',') return std::unexpected(peek_error(Category::Syntax, "expected `,` or `]`"));
  ++i_;
  skip_ws();
  if (i_ >= s_.size()) return std::unexpected(peek_error(Category::Eof, kEofList));
  if (s_[i_] == ']') return std::unexpected(peek_error(Category::Syntax, "trailing comma"));
  return true;
}

Result<bool> Cursor::begin_object() {
  skip_ws();
  TESSERA_CHECK(i_ < s_.size() && s_[i_] == '{', "begin_object away from an object");
  if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
  ++i_;
  skip_ws();
  // End of text passes as true here, because the key read that must follow reports it as an
  // unfinished object.
  if (i_ < s_.size() && s_[i_] == '}') {
    ++i_;
    --depth_;
    return false;
  }
  return true;
}

// Reads a key and its colon, leaving the cursor at the first byte of the member's value. The
// Convert flag decides whether the key's text is stored or only checked.
template <bool Convert>
Cursor::Status Cursor::member_key(std::string& out, Pos& key_end) {
  skip_ws();
  if (i_ >= s_.size()) return std::unexpected(peek_error(Category::Eof, kEofObject));
  if (s_[i_] != '"') return std::unexpected(peek_error(Category::Syntax, "key must be a string"));
  out.clear();
  if (auto r = string<Convert>(out); !r) return r;
  // Taken before white space and the colon are passed, so errors about the name point to the key
  // itself.
  key_end = here();
  skip_ws();
  if (i_ >= s_.size()) return std::unexpected(peek_error(Category::Eof, kEofObject));
  if (s_[i_] != ':') return std::unexpected(peek_error(Category::Syntax, "expected `:`"));
  ++i_;
  skip_ws();
  return {};
}

Result<void> Cursor::key(std::string& out, Pos& key_end) { return member_key<true>(out, key_end); }

Result<bool> Cursor::next_member() {
  skip_ws();
  if (i_ >= s_.size()) return std::unexpected(peek_error(Category::Eof, kEofObject));
  const char c = s_[i_];
  if (c == '}') {
    ++i_;
    --depth_;
    return false;
  }
  if (c != ',') return std::unexpected(peek_error(Category::Syntax, "expected `,` or `}`"));
  ++i_;
  skip_ws();
  // Only a closing brace is refused here; text that ends after the comma is left for the key read
  // to report.
  if (i_ < s_.size() && s_[i_] == '}') return std::unexpected(peek_error(Category::Syntax, "trailing comma"));
  return true;
}

// At the first byte of a value.
Cursor::Status Cursor::read_value(Value& out) {
  if (i_ >= s_.size()) return std::unexpected(peek_error(Category::Eof, kEofValue));
  // Must be taken before anything is consumed, since every branch below moves the cursor.
  const Pos begin = peek_pos();
  const char c = s_[i_];
  switch (c) {
    case '{': {
      Value::Object members;
      auto more = begin_object();
      // `more` has three states: an error or false ends the loop, and the check after it separates
      // the two.
      while (more && *more) {
        // The member is filled in place. Keys are not compared with earlier ones, so duplicates
        // are all kept, in text order.
        Member& m = members.emplace_back();
        if (auto r = key(m.key, m.key_end); !r) return r;
        if (auto r = read_value(m.value); !r) return r;
        more = next_member();
      }
      if (!more) return std::unexpected(std::move(more.error()));
      // The number selects the variant alternative: 0 null, 1 boolean, 2 unsigned, 3 signed, 4
      // double, 5 string, 6 array, 7 object. Reordering the alternatives would break these calls.
      out.v_.emplace<7>(std::move(members));
      break;
    }
    case '[': {
      Value::Array items;
      auto more = begin_array();
      while (more && *more) {
        if (auto r = read_value(items.emplace_back()); !r) return r;
        more = next_element();
      }
      if (!more) return std::unexpected(std::move(more.error()));
      out.v_.emplace<6>(std::move(items));
      break;
    }
    case '"': {
      std::string s;
      if (auto r = string<true>(s); !r) return r;
      out.v_.emplace<5>(std::move(s));
      break;
    }
    case 't':
      if (auto r = ident("true"); !r) return r;
      out.v_.emplace<1>(true);
      break;
    case 'f':
      if (auto r = ident("false"); !r) return r;
      out.v_.emplace<1>(false);
      break;
    case 'n':
      if (auto r = ident("null"); !r) return r;
      out.v_.emplace<0>();
      break;
    default:
      if (c != '-' && (c < '0' || c > '9')) return std::unexpected(peek_error(Category::Syntax, "expected value"));
      if (auto r = number(&out); !r) return r;
  }
  out.set_span(begin, here());
  return {};
}

// At the first byte of a value; the same checks as read_value() but for the
// conversions.
Cursor::Status Cursor::skip_value() {
  if (i_ >= s_.size()) return std::unexpected(peek_error(Category::Eof, kEofValue));
  const char c = s_[i_];
  switch (c) {
    case '{': {
      // One buffer serves all members, as it stays empty when keys are only checked.
      std::string key;
      Pos key_end;
      auto more = begin_object();
      while (more && *more) {
        if (auto r = member_key<false>(key, key_end); !r) return r;
        if (auto r = skip_value(); !r) return r;
        more = next_member();
      }
      if (!more) return std::unexpected(std::move(more.error()));
      return {};
    }
    case '[': {
      auto more = begin_array();
      while (more && *more) {
        if (auto r = skip_value(); !r) return r;
        more = next_element();
      }
      if (!more) return std::unexpected(std::move(more.error()));
      return {};
    }
    case '"': {
      std::string none;
      return string<false>(none);
    }
    case 't': return ident("true");
    case 'f': return ident("false");
    case 'n': return ident("null");
    default:
      if (c != '-' && (c < '0' || c > '9')) return std::unexpected(peek_error(Category::Syntax, "expected value"));
      return number(nullptr);
  }
}

Cursor::Status Cursor::ident(std::string_view word) {
  // Matches the rest of the word but not what comes after it: in "nullx" the word is accepted, and
  // the x is refused by the next step as a missing comma or trailing characters.
  ++i_;  // first letter already checked
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (i_ >= s_.size()) return std::unexpected(error(Category::Eof, kEofValue));
    if (s_[i_] != word[k]) return std::unexpected(peek_error(Category::Syntax, "expected ident"));
    ++i_;
  }
  return {};
}

Result<std::uint32_t> Cursor::hex4() {
  std::uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    if (i_ >= s_.size()) return std::unexpected(error(Category::Eof, kEofString));
    const int h = hex_digit(s_[i_]);
    // The byte is consumed before it is judged, so the error counts a bad digit as read. The
    // digits 00e9 accumulate as 0, 0, 14, 233.
    ++i_;
    if (h < 0) return std::unexpected(error(Category::Syntax, "invalid escape"));
    n = n * 16 + static_cast<std::uint32_t>(h);
  }
  return n;
}

// After the backslash. Stepping over (Convert false) checks the escape's form only,
// so a lone surrogate passes.
template <bool Convert>
Cursor::Status Cursor::escape(std::string& out) {
  if (i_ >= s_.size()) return std::unexpected(error(Category::Eof, kEofString));
  const char c = s_[i_++];
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return std::unexpected(error(Category::Syntax, "invalid escape"));
  }
  if (c != 'u') {
    if constexpr (Convert) out.push_back(plain);
    return {};
  }
  auto n1 = hex4();
  if (!n1) return std::unexpected(std::move(n1.error()));
  // When only checking, each half of a surrogate pair is treated as an escape of its own, so the
  // second half is left to the loop in string().
  if constexpr (!Convert) return {};
  std::uint32_t cp = *n1;
  // A low surrogate may only come second in a pair, so meeting one first is an error.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error(Category::Syntax, "lone leading surrogate in hex escape"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (i_ >= s_.size()) return std::unexpected(error(Category::Eof, kEofString));
    if (s_[i_] != '\\' || i_ + 1 >= s_.size() || s_[i_ + 1] != 'u')
      return std::unexpected(peek_error(Category::Syntax, "unexpected end of hex escape"));
    i_ += 2;
    auto n2 = hex4();
    if (!n2) return std::unexpected(std::move(n2.error()));
    if (*n2 < 0xDC00 || *n2 > 0xDFFF)
      return std::unexpected(error(Category::Syntax, "lone leading surrogate in hex escape"));
    // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*n2 - 0xDC00);
  }
  append_utf8(out, cp);
  return {};
}

// At the opening quote; leaves i_ after the closing one. Without Convert, `out`
// is left alone.
template <bool Convert>
Cursor::Status Cursor::string(std::string& out) {
  ++i_;
  while (true) {
    const std::size_t start = i_;
    // Take the longest run of plain ASCII at once.
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      // The run stops at whatever needs a decision: the closing quote, an escape, a control
      // character or the start of a multi-byte character.
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i_;
    }
    if constexpr (Convert) out.append(s_.data() + start, i_ - start);
    // Text that ends here is an error even if characters were already appended, so `out` may hold
    // a partial string after a failure.
    if (i_ >= s_.size()) return std::unexpected(error(Category::Eof, kEofString));
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      return {};
    }
    if (c == '\\') {
      ++i_;
      if (auto r = escape<Convert>(out); !r) return r;
    } else if (c < 0x20) {
      return std::unexpected(
          peek_error(Category::Syntax, "control character (\\u0000-\\u001F) found while parsing a string"));
    } else {
      // Multi-byte characters are validated, then copied as they stand, so the output keeps the
      // same UTF-8 bytes.
      const core::DecodedChar d = core::decode_utf8(s_, i_);
      if (!d.valid()) return std::unexpected(peek_error(Category::Syntax, "invalid unicode code point"));
      if constexpr (Convert) out.append(s_.data() + i_, d.length);
      i_ += d.length;
    }
  }
}

// At the sign or first digit. With `out` null the number's form is checked and
// nothing is converted.
Cursor::Status Cursor::number(Value* out) {
  // Remembered because a number that turns out to be floating point is converted again from its
  // text, sign included.
  const std::size_t start = i_;
  bool negative = false;
  if (s_[i_] == '-') {
    negative = true;
    ++i_;
  }
  if (i_ >= s_.size()) return std::unexpected(error(Category::Eof, kEofValue));
  const char c = s_[i_];
  if (c < '0' || c > '9') return std::unexpected(peek_error(Category::Syntax, "invalid number"));
  std::uint64_t significand = 0;
  bool overflow = false;
  if (c == '0') {
    ++i_;
    // JSON allows no leading zeros, so "01" is refused while "0" and "0.5" pass.
    if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
      return std::unexpected(peek_error(Category::Syntax, "invalid number"));
  } else {
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
      // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read so far, a
      // further 5 gives exactly the u64 maximum and a further 6 sets the flag. Once set, the flag
      // stays and the significand is no longer used.
      if (significand > (UINT64_MAX - d) / 10) overflow = true;
      else significand = significand * 10 + d;
      ++i_;
    }
  }
  // An integer too large for u64 is not refused but read as a double, as 18446744073709551616 is.
  bool is_float = overflow;
  if (i_ < s_.size() && s_[i_] == '.') {
    is_float = true;
    ++i_;
    if (i_ >= s_.size()) return std::unexpected(error(Category::Eof, kEofValue));
    // At least one digit must follow the point, so "1.x" is invalid and "1." at the end of the
    // text is an unfinished value.
    if (s_[i_] < '0' || s_[i_] > '9') return std::unexpected(peek_error(Category::Syntax, "invalid number"));
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    is_float = true;
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (i_ >= s_.size()) return std::unexpected(error(Category::Eof, kEofValue));
    if (s_[i_] < '0' || s_[i_] > '9') return std::unexpected(peek_error(Category::Syntax, "invalid number"));
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  // Returns before any range check, so stepping over 1e999 succeeds while reading it as a value
  // fails.
  if (out == nullptr) return {};
  if (!is_float) {
    if (!negative) {
      out->v_.emplace<2>(significand);
      return {};
    }
    // The limit is 2^63 and not 2^63 - 1, because the i64 range reaches one further below zero:
    // -9223372036854775808 still fits.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      // Negating in unsigned arithmetic avoids signed overflow at the lowest value; for -5, 2^64 -
      // 5 converts to -5.
      out->v_.emplace<3>(static_cast<std::int64_t>(0 - significand));
      return {};
    }
    // -0 and negatives below the i64 range are read as doubles.
  }
  return float_number(*out, start);
}

Cursor::Status Cursor::float_number(Value& out, std::size_t start) {
  const char* first = s_.data() + start;
  const char* last = s_.data() + i_;
  double d = 0;
  // Parses the original text, not the accumulated significand, so that fraction and exponent take
  // part in the rounding. from_chars does not depend on the locale, and the point is always the
  // decimal mark.
  auto [ptr, ec] = std::from_chars(first, last, d, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both overflow and underflow; tell them apart by the
    // decimal exponent of the text.
    if (decimal_exponent(std::string_view(first, static_cast<std::size_t>(last - first))) > 0)
      return std::unexpected(error(Category::Syntax, "number out of range"));
    // Too small to represent, so the value becomes a zero that keeps its sign: -1e-400 gives -0.0,
    // whereas 1e400 was refused above.
    d = (*first == '-') ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last || !std::isfinite(d)) {
    return std::unexpected(error(Category::Syntax, "number out of range"));
  }
  out.v_.emplace<4>(d);
  return {};
}

// Accepts exactly one value with optional white space around it; anything further fails the whole
// call, even though the value itself was good.
Result<Value> parse(std::string_view text, ReadOptions options) {
  Cursor in(text, options);
  auto v = in.value();
  if (!v) return v;
  if (auto r = in.finish(); !r) return std::unexpected(std::move(r.error()));
  return v;
}

// For text that continues after the value. White space behind the value is not consumed: "[1] x"
// gives 3. On failure `consumed` keeps its previous content, so check the result first.
Result<Value> parse_prefix(std::string_view text, std::size_t& consumed, ReadOptions options) {
  Cursor in(text, options);
  auto v = in.value();
  if (v) consumed = in.offset();
  return v;
}

}  // namespace tessera::json
