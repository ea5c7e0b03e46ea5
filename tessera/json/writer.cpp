/*
 * Writes JSON text piece by piece into one string, compact or indented. Each value goes through
 * before_value(), which puts the comma and line break due at that place, while `stack_` remembers
 * the open containers and whether each already holds something. Inside an object, key() must come
 * before every value; it does the separating itself and sets `after_key_` so that the value adds
 * none. A Value tree is written by recursion over these same calls.
 */
#include "tessera/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "tessera/core/check.h"
#include "tessera/json/utf8.h"

namespace tessera::json {

// The depth is read from the stack, so closers pop first to line their bracket up with the line
// that opened it.
void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  TESSERA_CHECK(!level.object, "a value inside an object needs a key first");
  if (level.has_value) out_.push_back(',');
  if (style_ == Style::Pretty) newline_indent();
  level.has_value = true;
}

void Writer::key(std::string_view k) {
  TESSERA_CHECK(!stack_.empty() && stack_.back().object && !after_key_, "a key belongs inside an object, once per value");
  Level& level = stack_.back();
  if (level.has_value) out_.push_back(',');
  if (style_ == Style::Pretty) newline_indent();
  level.has_value = true;
  // Only ever turned on here, so one repaired key leaves it set whatever follows.
  replaced_ |= !append_quoted(out_, k);
  out_.append(style_ == Style::Pretty ? ": " : ":");
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back(Level{true});
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back(Level{false});
}

void Writer::end_object() {
  TESSERA_CHECK(!stack_.empty() && stack_.back().object && !after_key_, "end_object closes an open object with no key pending");
  bool had = stack_.back().has_value;
  stack_.pop_back();
  // An empty container stays on one line as {}.
  if (had && style_ == Style::Pretty) newline_indent();
  out_.push_back('}');
}

void Writer::end_array() {
  TESSERA_CHECK(!stack_.empty() && !stack_.back().object, "end_array closes an open array");
  bool had = stack_.back().has_value;
  stack_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent();
  out_.push_back(']');
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void Writer::u64(std::uint64_t n) {
  before_value();
  // The longest 64-bit integer takes 20 characters, sign included.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::f64(double d) {
  before_value();
  if (!std::isfinite(d)) {
    out_.append("null");
    return;
  }
  append_f64(out_, d);
}

void Writer::string(std::string_view s) {
  before_value();
  replaced_ |= !append_quoted(out_, s);
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: null(); break;
    case Kind::Bool: boolean(v.as_bool()); break;
    case Kind::U64: u64(v.as_u64()); break;
    case Kind::I64: i64(v.as_i64()); break;
    case Kind::F64: f64(v.as_f64()); break;
    case Kind::String: string(v.str()); break;
    case Kind::Array:
      begin_array();
      for (const Value& e : v.items()) value(e);
      end_array();
      break;
    case Kind::Object:
      begin_object();
      for (const Member& m : v.members()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string to_string(const Value& v, Style style) {
  Writer w(style);
  w.value(v);
  return w.take();
}

bool append_quoted(std::string& out, std::string_view s) {
  // JSON text is UTF-8: ill-formed bytes are written as U+FFFD, never as they are,
  // so that every reader can read back what was written.
  if (!is_valid_utf8(s)) {
    // The repaired text is valid UTF-8, so this recursion goes one level deep.
    append_quoted(out, replace_invalid_utf8(s));
    return false;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Plain bytes gather into a run from `start`, copied in one go at the next escape or after the
    // loop. Bytes from 0x80 up pass because `c` is unsigned.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
  return true;
}

// `d` must be finite, which Writer::f64() sees to: the steps below need digits and an exponent.
void append_f64(std::string& out, double d) {
  // Shortest round-trip digits from to_chars' scientific form "d.ddde±x", laid
  // out as: value = digits × 10^k, with the decimal point kk digits in.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits.push_back(c);
  int exp10 = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  // A zero has the digit "0" and exponent 0.
  int length = static_cast<int>(digits.size());
  // 12.5 arrives as 1.25e+01: digits 125, exp10 1, length 3, so k = -1 and kk = 2, and the point
  // goes after two digits.
  int k = exp10 - (length - 1);
  int kk = length + k;
  // 1500 has digits 15 and k = 2, giving 1500.0; the .0 keeps it from reading back as an integer.
  // 1e16 has kk = 17 and takes the exponent form.
  if (0 <= k && kk <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (0 < kk && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // 0.00125 has kk = -2, so two zeros come before 125; 1e-6 has kk = -5 and falls to the last
    // branch.
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    char eb[8];
    // With one digit before the point the exponent is kk - 1: 1.25e20 has kk = 21.
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

}  // namespace tessera::json
