#include "tessera/json/reader.h"

#include <charconv>
#include <cmath>

#include "tessera/json/utf8.h"

namespace tessera::json {
namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

// Recursive descent over the bytes. The line is tracked in the white space only:
// a line feed can appear nowhere else in well-formed JSON.
class Parser {
 public:
  Parser(std::string_view text, ReadOptions options) : s_(text), options_(options) {}

  Result<Value> parse_value_at_top(std::size_t& consumed) {
    skip_ws();
    Value v;
    if (auto r = value(v, 0); !r) return std::unexpected(std::move(r.error()));
    consumed = i_;
    return v;
  }

  Result<Value> parse_whole() {
    std::size_t consumed = 0;
    auto v = parse_value_at_top(consumed);
    if (!v) return v;
    skip_ws();
    if (i_ < s_.size()) return std::unexpected(peek_error(Category::Syntax, "trailing characters"));
    return v;
  }

 private:
  // Column of the byte before i_ (the last one consumed).
  Pos here() const { return Pos{line_, static_cast<std::uint32_t>(i_ - line_start_)}; }
  // Column of the byte at i_ (the one looked at).
  Pos peek_pos() const {
    std::size_t at = i_ < s_.size() ? i_ + 1 : i_;
    return Pos{line_, static_cast<std::uint32_t>(at - line_start_)};
  }
  Error error(Category c, const char* msg) const { return Error(c, msg, here()); }
  Error peek_error(Category c, const char* msg) const { return Error(c, msg, peek_pos()); }
  std::unexpected<Error> fail(Category c, const char* msg) const { return std::unexpected(error(c, msg)); }
  std::unexpected<Error> peek_fail(Category c, const char* msg) const { return std::unexpected(peek_error(c, msg)); }

  void skip_ws() {
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else {
        break;
      }
    }
  }

  using Status = std::expected<void, Error>;

  Status value(Value& out, std::uint32_t depth) {
    if (i_ >= s_.size()) return peek_fail(Category::Eof, kEofValue);
    Pos begin = peek_pos();
    char c = s_[i_];
    Status st;
    switch (c) {
      case '{':
        st = object(out, depth);
        break;
      case '[':
        st = array(out, depth);
        break;
      case '"': {
        std::string s;
        st = string(s);
        if (st) out.v_.emplace<5>(std::move(s));
        break;
      }
      case 't':
        st = ident("true");
        if (st) out.v_.emplace<1>(true);
        break;
      case 'f':
        st = ident("false");
        if (st) out.v_.emplace<1>(false);
        break;
      case 'n':
        st = ident("null");
        if (st) out.v_.emplace<0>();
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          st = number(out);
        } else {
          return peek_fail(Category::Syntax, "expected value");
        }
    }
    if (!st) return st;
    out.set_span(begin, here());
    return {};
  }

  Status ident(std::string_view word) {
    ++i_;  // first letter already checked
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i_ >= s_.size()) return fail(Category::Eof, kEofValue);
      if (s_[i_] != word[k]) return peek_fail(Category::Syntax, "expected ident");
      ++i_;
    }
    return {};
  }

  Status enter(std::uint32_t depth) {
    if (depth + 1 > options_.max_depth) return peek_fail(Category::Syntax, "recursion limit exceeded");
    return {};
  }

  Status array(Value& out, std::uint32_t depth) {
    if (auto r = enter(depth); !r) return r;
    ++i_;
    Value::Array items;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      out.v_.emplace<6>(std::move(items));
      return {};
    }
    while (true) {
      skip_ws();
      if (i_ >= s_.size()) return peek_fail(Category::Eof, kEofList);
      Value& element = items.emplace_back();
      if (auto r = value(element, depth + 1); !r) return r;
      skip_ws();
      if (i_ >= s_.size()) return peek_fail(Category::Eof, kEofList);
      char c = s_[i_];
      if (c == ']') {
        ++i_;
        break;
      }
      if (c != ',') return peek_fail(Category::Syntax, "expected `,` or `]`");
      ++i_;
      skip_ws();
      if (i_ < s_.size() && s_[i_] == ']') return peek_fail(Category::Syntax, "trailing comma");
    }
    out.v_.emplace<6>(std::move(items));
    return {};
  }

  Status object(Value& out, std::uint32_t depth) {
    if (auto r = enter(depth); !r) return r;
    ++i_;
    Value::Object members;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      out.v_.emplace<7>(std::move(members));
      return {};
    }
    while (true) {
      skip_ws();
      if (i_ >= s_.size()) return peek_fail(Category::Eof, kEofObject);
      if (s_[i_] != '"') return peek_fail(Category::Syntax, "key must be a string");
      Member& m = members.emplace_back();
      if (auto r = string(m.key); !r) return r;
      m.key_end = here();
      skip_ws();
      if (i_ >= s_.size()) return peek_fail(Category::Eof, kEofObject);
      if (s_[i_] != ':') return peek_fail(Category::Syntax, "expected `:`");
      ++i_;
      skip_ws();
      if (auto r = value(m.value, depth + 1); !r) return r;
      skip_ws();
      if (i_ >= s_.size()) return peek_fail(Category::Eof, kEofObject);
      char c = s_[i_];
      if (c == '}') {
        ++i_;
        break;
      }
      if (c != ',') return peek_fail(Category::Syntax, "expected `,` or `}`");
      ++i_;
      skip_ws();
      if (i_ < s_.size() && s_[i_] == '}') return peek_fail(Category::Syntax, "trailing comma");
    }
    out.v_.emplace<7>(std::move(members));
    return {};
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::expected<std::uint32_t, Error> hex4() {
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return fail(Category::Eof, kEofString);
      int h = hex(s_[i_]);
      ++i_;
      if (h < 0) return fail(Category::Syntax, "invalid escape");
      n = n * 16 + static_cast<std::uint32_t>(h);
    }
    return n;
  }


  Status escape(std::string& out) {
    if (i_ >= s_.size()) return fail(Category::Eof, kEofString);
    char c = s_[i_++];
    switch (c) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': break;
      default: return fail(Category::Syntax, "invalid escape");
    }
    auto n1 = hex4();
    if (!n1) return std::unexpected(std::move(n1.error()));
    std::uint32_t cp = *n1;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(Category::Syntax, "lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i_ >= s_.size()) return fail(Category::Eof, kEofString);
      if (s_[i_] != '\\' || i_ + 1 >= s_.size() || s_[i_ + 1] != 'u')
        return peek_fail(Category::Syntax, "unexpected end of hex escape");
      i_ += 2;
      auto n2 = hex4();
      if (!n2) return std::unexpected(std::move(n2.error()));
      if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(Category::Syntax, "lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*n2 - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
  }

  // At the opening quote; leaves i_ after the closing one.
  Status string(std::string& out) {
    ++i_;
    while (true) {
      std::size_t start = i_;
      // Copy the longest run of plain ASCII at once.
      while (i_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      out.append(s_.data() + start, i_ - start);
      if (i_ >= s_.size()) return fail(Category::Eof, kEofString);
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c == '\\') {
        ++i_;
        if (auto r = escape(out); !r) return r;
      } else if (c < 0x20) {
        return peek_fail(Category::Syntax, "control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        const DecodedChar d = decode_utf8(s_, i_);
        if (!d.valid()) return peek_fail(Category::Syntax, "invalid unicode code point");
        out.append(s_.data() + i_, d.length);
        i_ += d.length;
      }
    }
  }

  Status number(Value& out) {
    std::size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ >= s_.size()) return fail(Category::Eof, kEofValue);
    char c = s_[i_];
    if (c < '0' || c > '9') return peek_fail(Category::Syntax, "invalid number");
    std::uint64_t significand = 0;
    bool overflow = false;
    if (c == '0') {
      ++i_;
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return peek_fail(Category::Syntax, "invalid number");
    } else {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
        std::uint64_t d = static_cast<std::uint64_t>(s_[i_] - '0');
        if (significand > (UINT64_MAX - d) / 10) overflow = true;
        else significand = significand * 10 + d;
        ++i_;
      }
    }
    bool is_float = overflow;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= s_.size()) return fail(Category::Eof, kEofValue);
      if (s_[i_] < '0' || s_[i_] > '9') return peek_fail(Category::Syntax, "invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return fail(Category::Eof, kEofValue);
      if (s_[i_] < '0' || s_[i_] > '9') return peek_fail(Category::Syntax, "invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (!is_float) {
      if (!negative) {
        out.v_.emplace<2>(significand);
        return {};
      }
      if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
        out.v_.emplace<3>(static_cast<std::int64_t>(0 - significand));
        return {};
      }
      // -0 and negatives below the i64 range are read as doubles.
    }
    return float_number(out, start);
  }

  Status float_number(Value& out, std::size_t start) {
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    double d = 0;
    auto [ptr, ec] = std::from_chars(first, last, d, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports both overflow and underflow; tell them apart by the
      // decimal exponent of the text.
      if (decimal_exponent(std::string_view(first, last - first)) > 0)
        return fail(Category::Syntax, "number out of range");
      d = (*first == '-') ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != last || !std::isfinite(d)) {
      return fail(Category::Syntax, "number out of range");
    }
    out.v_.emplace<4>(d);
    return {};
  }

  // Power of ten of the leading significant digit of a well-formed number text.
  static long long decimal_exponent(std::string_view t) {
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
        if (exp < 1'000'000'000) exp = exp * 10 + (t[k] - '0');
      }
      if (neg) exp = -exp;
    }
    long long lead = int_digits > 0 ? int_digits - 1 : -(lead_zero_fraction + 1);
    return lead + exp;
  }

  std::string_view s_;
  ReadOptions options_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

Result<Value> parse(std::string_view text, ReadOptions options) { return Parser(text, options).parse_whole(); }

Result<Value> parse_prefix(std::string_view text, std::size_t& consumed, ReadOptions options) {
  return Parser(text, options).parse_value_at_top(consumed);
}

}  // namespace tessera::json
