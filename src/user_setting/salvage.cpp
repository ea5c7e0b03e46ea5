#include "src/user_setting/salvage.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "tessera/json/json.h"

namespace trovia::user_setting {

namespace {

namespace json = tessera::json;

// What reading one value did: whether the field got a value, and whether the
// text stopped being JSON there (the cursor is then of no further use).
struct Outcome {
  bool taken = false;
  bool broken = false;
};
constexpr Outcome kTaken{true, false};
constexpr Outcome kSkipped{false, false};
constexpr Outcome kBroken{false, true};

// The value at the cursor, read whole. When it cannot be converted (a number
// beyond a double, a lone surrogate) but is well-formed, the cursor steps over it.
std::optional<json::Value> value_at(json::Cursor& in, bool& broken) {
  json::Cursor mark = in;
  if (auto v = in.value()) return std::move(*v);
  in = mark;
  broken = !in.skip();
  return std::nullopt;
}

template <typename T, typename Decode>
Outcome scalar(json::Cursor& in, T& field, Decode decode) {
  bool broken = false;
  auto v = value_at(in, broken);
  if (!v) return broken ? kBroken : kSkipped;
  auto decoded = decode(*v);
  if (!decoded) return kSkipped;
  field = std::move(*decoded);
  return kTaken;
}

// Steps over a value that is not the container asked for.
Outcome skip_value(json::Cursor& in) { return in.skip() ? kSkipped : kBroken; }

// The exclusion list: elements that are not texts are dropped; a list cut short
// keeps what was read and gets back the base's entries it lacks.
Outcome exclude_list(json::Cursor& in, std::vector<std::string>& field, const std::vector<std::string>& base) {
  auto first = in.peek();
  if (!first) return kBroken;
  if (*first != '[') return skip_value(in);
  std::vector<std::string> read;
  auto cut_short = [&] {
    for (const auto& entry : base)
      if (std::ranges::find(read, entry) == read.end()) read.push_back(entry);
    field = std::move(read);
    return Outcome{true, true};
  };
  for (auto more = in.begin_array();; more = in.next_element()) {
    if (!more) return cut_short();
    if (!*more) break;
    bool broken = false;
    auto v = value_at(in, broken);
    if (broken) return cut_short();
    if (v && v->is_string()) read.push_back(v->str());
  }
  field = std::move(read);
  return kTaken;
}

// ext: members whose values are not texts are dropped (the last of a key given
// twice holds, as in a sound file); a map cut short gets back the base's keys it lacks.
Outcome ext_map(json::Cursor& in, std::map<std::string, std::string>& field,
                const std::map<std::string, std::string>& base) {
  auto first = in.peek();
  if (!first) return kBroken;
  if (*first != '{') return skip_value(in);
  std::map<std::string, std::string> read;
  auto cut_short = [&] {
    read.insert(base.begin(), base.end());  // keeps the keys read
    field = std::move(read);
    return Outcome{true, true};
  };
  std::string key;
  json::Pos key_end;
  for (auto more = in.begin_object();; more = in.next_member()) {
    if (!more) return cut_short();
    if (!*more) break;
    if (!in.key(key, key_end)) return cut_short();
    bool broken = false;
    auto v = value_at(in, broken);
    if (broken) return cut_short();
    if (v && v->is_string()) read.insert_or_assign(key, v->str());
  }
  field = std::move(read);
  return kTaken;
}

// JSON's white space: space, tab, line feed, carriage return.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The eight keys in field order, each with the reader of its value.
struct Key {
  std::string_view name;
  Outcome (*read)(json::Cursor&, UserSetting&, const UserSetting& base);
};

const std::array<Key, 8>& keys() {
  static const std::array<Key, 8> table = {{
      {"theme", [](json::Cursor& in, UserSetting& s, const UserSetting&) { return scalar(in, s.theme, json::read_u8); }},
      {"lang", [](json::Cursor& in, UserSetting& s, const UserSetting&) { return scalar(in, s.lang, json::read_string); }},
      {"exclude_index_path",
       [](json::Cursor& in, UserSetting& s, const UserSetting& b) {
         return exclude_list(in, s.exclude_index_path, b.exclude_index_path);
       }},
      {"ext", [](json::Cursor& in, UserSetting& s, const UserSetting& b) { return ext_map(in, s.ext, b.ext); }},
      {"max_search_results",
       [](json::Cursor& in, UserSetting& s, const UserSetting&) { return scalar(in, s.max_search_results, json::read_u64); }},
      {"max_read_content_file_size",
       [](json::Cursor& in, UserSetting& s, const UserSetting&) {
         return scalar(in, s.max_read_content_file_size, json::read_u64);
       }},
      {"index_file_content",
       [](json::Cursor& in, UserSetting& s, const UserSetting&) { return scalar(in, s.index_file_content, json::read_bool); }},
      {"server_url",
       [](json::Cursor& in, UserSetting& s, const UserSetting&) { return scalar(in, s.server_url, json::read_string); }},
  }};
  return table;
}

std::size_t key_index(std::string_view name) {
  const auto& table = keys();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].name == name) return i;
  return table.size();
}

struct Salvage {
  UserSetting setting;
  const UserSetting& base;
  std::array<bool, 8> seen{};   // met in the text (read or not)
  std::array<bool, 8> taken{};  // got its value from the text
};

// The object form; false when the text broke off.
bool read_object(json::Cursor& in, Salvage& out) {
  std::string key;
  json::Pos key_end;
  for (auto more = in.begin_object();; more = in.next_member()) {
    if (!more) return false;
    if (!*more) return true;
    if (!in.key(key, key_end)) return false;
    const std::size_t i = key_index(key);
    if (i == keys().size() || out.seen[i]) {  // unknown, or given twice: the first holds
      if (!in.skip()) return false;
      continue;
    }
    out.seen[i] = true;
    const Outcome o = keys()[i].read(in, out.setting, out.base);
    out.taken[i] = o.taken;
    if (o.broken) return false;
  }
}

// The array form: the eight values in field order.
bool read_positional(json::Cursor& in, Salvage& out) {
  auto more = in.begin_array();
  for (std::size_t i = 0; i < keys().size(); ++i) {
    if (!more) return false;
    if (!*more) return true;
    out.seen[i] = true;
    const Outcome o = keys()[i].read(in, out.setting, out.base);
    out.taken[i] = o.taken;
    if (o.broken) return false;
    more = in.next_element();
  }
  return more.has_value();
}

// Where the text broke off, each key not yet met is looked for as a member: its
// quoted name after "{" or "," (white space between), then ":". The value is read
// from there on; a match inside a text is refused by that rule or by its value.
void resync(std::string_view text, Salvage& out) {
  for (std::size_t i = 0; i < keys().size(); ++i) {
    if (out.seen[i]) continue;
    const std::string quoted = "\"" + std::string(keys()[i].name) + "\"";
    for (std::size_t at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
      std::size_t before = at;
      while (before > 0 && is_json_space(text[before - 1])) --before;
      if (before == 0 || (text[before - 1] != ',' && text[before - 1] != '{')) continue;
      std::size_t colon = at + quoted.size();
      while (colon < text.size() && is_json_space(text[colon])) ++colon;
      if (colon >= text.size() || text[colon] != ':') continue;
      json::Cursor in(text.substr(colon + 1));
      UserSetting candidate = out.setting;
      if (keys()[i].read(in, candidate, out.base).taken) {
        out.setting = std::move(candidate);
        out.seen[i] = out.taken[i] = true;
        break;
      }
    }
  }
}

}  // namespace

SalvagedUserSetting salvage_user_setting(std::string_view text, const UserSetting& base) {
  SalvagedUserSetting result;
  if (json::is_valid_utf8(text)) {
    auto strict = user_setting_from_json(text);
    if (strict) {
      result.setting = std::move(*strict);
      result.sound = true;
      return result;
    }
    result.damage = strict.error().to_string();
  } else {
    result.damage = "not valid UTF-8";
  }

  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::string_view body = text;
  if (body.starts_with(kBom)) body.remove_prefix(kBom.size());
  Salvage s{base, base};
  json::Cursor in(body);
  bool whole = false;
  if (auto first = in.peek(); first && *first == '{') {
    whole = read_object(in, s);
  } else if (first && *first == '[') {
    whole = read_positional(in, s);
  }
  if (!whole) resync(body, s);

  result.setting = std::move(s.setting);
  for (std::size_t i = 0; i < keys().size(); ++i)
    if (!s.taken[i]) result.unread.emplace_back(keys()[i].name);
  return result;
}

}  // namespace trovia::user_setting
