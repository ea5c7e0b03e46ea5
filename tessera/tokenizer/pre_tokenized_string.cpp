/*
 * Converts a pre-tokenized text to compact JSON and back, and renders it for debugging. Writing
 * checks every text for UTF-8 before quoting it and stops at the first that fails. Reading goes
 * from pre_tokenized_from_json through read_pre_tokenized, which calls read_token for each element
 * of the tokens array. An error at either level is passed up and the values read so far are
 * dropped, so a caller gets a whole value or none.
 */
#include "tessera/tokenizer/pre_tokenized_string.h"

#include <fmt/format.h>

#include <iterator>

#include "tessera/core/debug_fmt.h"
#include "tessera/json/decode.h"
#include "tessera/json/record.h"
#include "tessera/json/utf8.h"
#include "tessera/json/writer.h"

namespace tessera::tokenizer {
namespace {

// Both records keep the array form's message of a longer array: "N elements in sequence".
constexpr json::ExtraElements kExtra = json::ExtraElements::CountOnly;

// Makes an owned string of the value, so that the records built below hold their texts themselves.
json::Result<std::string> read_string(const json::Value& v) {
  auto s = json::read_str(v);
  if (!s) return std::unexpected(s.error());
  return std::string(*s);
}

}  // namespace

void append_json(const Token& token, std::string& out) {
  // Doubled braces are fmt's escape for a single one. The text is left to append_quoted because it
  // needs JSON escaping; the numbers can be written as they are.
  fmt::format_to(std::back_inserter(out), "{{\"offset_from\":{},\"offset_to\":{},\"position\":{},\"text\":",
                 token.offset_from, token.offset_to, token.position);
  json::append_quoted(out, token.text);
  fmt::format_to(std::back_inserter(out), ",\"position_length\":{}}}", token.position_length);
}

json::Result<std::string> to_json(const PreTokenizedString& value) {
  auto not_utf8 = [] { return std::unexpected(json::custom("text is not valid UTF-8", {})); };
  if (!json::is_valid_utf8(value.text)) return not_utf8();
  std::string out = "{\"text\":";
  json::append_quoted(out, value.text);
  out += ",\"tokens\":[";
  for (std::size_t i = 0; i < value.tokens.size(); ++i) {
    // Must come before append_json, which has no way to report a bad text. On failure the partly
    // built output is discarded.
    if (!json::is_valid_utf8(value.tokens[i].text)) return not_utf8();
    // The comma goes in front of each token but the first, so an empty list gives "tokens":[].
    if (i) out.push_back(',');
    append_json(value.tokens[i], out);
  }
  out += "]}";
  return out;
}

json::Result<Token> read_token(json::Cursor& in) {
  std::optional<std::uint64_t> offset_from, offset_to, position, position_length;
  std::optional<std::string> text;
  // The fields are listed in the order of the array form, where [0,2,0,"Hi",1] has offset_to 2 and
  // position_length 1; keep the two in step.
  auto read = json::read_record(
      in, {.expecting = "struct Token", .extra = kExtra},
      {
          {"offset_from", json::Presence::Required, json::into(offset_from, json::read_u64)},
          {"offset_to", json::Presence::Required, json::into(offset_to, json::read_u64)},
          {"position", json::Presence::Required, json::into(position, json::read_u64)},
          {"text", json::Presence::Required, json::into(text, read_string)},
          {"position_length", json::Presence::Required, json::into(position_length, json::read_u64)},
      });
  if (!read) return std::unexpected(std::move(read.error()));
  // Every key is Required, so after a successful read each optional holds a value and may be
  // dereferenced.
  Token token;
  token.offset_from = *offset_from;
  token.offset_to = *offset_to;
  token.position = *position;
  token.text = std::move(*text);
  token.position_length = *position_length;
  return token;
}

json::Result<PreTokenizedString> read_pre_tokenized(json::Cursor& in) {
  std::optional<std::string> text;
  // Needs no optional: a missing key is refused as Required, and an empty array leaves the vector
  // empty.
  std::vector<Token> tokens;
  auto read_tokens = [&](json::Cursor& at) {
    return json::read_array(at, "a sequence", [&](json::Cursor& element) -> json::Result<void> {
      auto token = read_token(element);
      if (!token) return std::unexpected(std::move(token.error()));
      tokens.push_back(std::move(*token));
      return {};
    });
  };
  auto read = json::read_record(in, {.expecting = "struct PreTokenizedString", .extra = kExtra},
                                {
                                    {"text", json::Presence::Required, json::into(text, read_string)},
                                    {"tokens", json::Presence::Required, read_tokens},
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return PreTokenizedString{std::move(*text), std::move(tokens)};
}

json::Result<PreTokenizedString> pre_tokenized_from_json(std::string_view text) {
  return json::read_text(text, read_pre_tokenized);
}

std::string debug_text(const PreTokenizedString& value) {
  std::string out = "PreTokenizedString { text: " + core::quoted(value.text) + ", tokens: [";
  for (std::size_t i = 0; i < value.tokens.size(); ++i) {
    if (i) out += ", ";
    out += debug_text(value.tokens[i]);
  }
  out += "] }";
  return out;
}

}  // namespace tessera::tokenizer
