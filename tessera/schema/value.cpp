/*
 * Puts JSON objects into one canonical form and renders a value of any kind as debug text.
 * json_object() rewrites its argument recursively before storing it, so a stored object has no
 * repeated keys at any depth. The name table and the variant's alternatives must both follow the
 * order of ValueKind, because kinds are turned into indices and back.
 */
#include "tessera/schema/value.h"

#include <algorithm>

#include <fmt/format.h>

#include "tessera/core/debug_fmt.h"
#include "tessera/core/poison_lock.h"
#include "tessera/json/writer.h"

namespace tessera::schema {
namespace {

// Works in place, children first, and goes through arrays because they may hold objects.
// {"b":1,"a":2,"a":3} sorts to a:2, a:3, b:1 and ends as a:3, b:1.
void normalise(json::Value& v) {
  if (v.is_array()) {
    for (auto& item : v.items()) normalise(item);
    return;
  }
  if (!v.is_object()) return;
  auto& members = v.members();
  for (auto& m : members) normalise(m.value);
  // Stable, so that among repeated keys the last one stays last; then keep it.
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  json::Value::Object unique;
  unique.reserve(members.size());
  for (auto& m : members) {
    if (!unique.empty() && unique.back().key == m.key)
      unique.back() = std::move(m);
    else
      unique.push_back(std::move(m));
  }
  members = std::move(unique);
}

// Shortest round-trip text, with ".0" on integral values, like the debug form
// of a double elsewhere in the engine.
std::string f64_text(double d) {
  std::string s = fmt::format("{}", d);
  // "inf" and "nan" contain an n and "1e+20" an e, so they stay as they are; 5.0 formats as "5"
  // and becomes "5.0".
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string_view value_kind_name(ValueKind kind) noexcept {
  static constexpr std::string_view kNames[] = {"Str",  "PreTokStr", "U64",   "I64",       "F64",
                                                "Date", "Facet",     "Bytes", "JsonObject"};
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(kNames) ? kNames[i] : std::string_view("Str");
}

Value Value::json_object(json::Value object) {
  // Checked first, since normalise() takes any JSON value and would let an array or a scalar
  // through.
  if (!object.is_object()) core::abort_with("Value::json_object needs a JSON object");
  normalise(object);
  return Value(std::in_place_index<8>, std::move(object));
}

void Value::debug_to(std::string& out) const {
  out += value_kind_name(kind());
  out += '(';
  // kind() is the variant's index, so the accessor used in each case finds its payload and the
  // dereference is valid.
  switch (kind()) {
    case ValueKind::Str:
      core::append_quoted(out, *as_str());
      break;
    case ValueKind::PreTokStr:
      out += tokenizer::debug_text(*as_pre_tok_str());
      break;
    case ValueKind::U64:
      fmt::format_to(std::back_inserter(out), "{}", *as_u64());
      break;
    case ValueKind::I64:
      fmt::format_to(std::back_inserter(out), "{}", *as_i64());
      break;
    case ValueKind::F64:
      out += f64_text(*as_f64());
      break;
    case ValueKind::Date:
      as_date()->debug_to(out);
      break;
    case ValueKind::Facet:
      as_facet()->debug_to(out);
      break;
    case ValueKind::Bytes:
      core::append_debug(out, *as_bytes());
      break;
    case ValueKind::JsonObject:
      out += json::to_string(*as_json_object());
      break;
  }
  out += ')';
}

std::string Value::debug() const {
  std::string out;
  debug_to(out);
  return out;
}

}  // namespace tessera::schema
