#include "tessera/tokenizer/pre_tokenized_string.h"

#include <fmt/format.h>

#include <iterator>

#include "tessera/core/debug_fmt.h"
#include "tessera/json/decode.h"
#include "tessera/json/reader.h"
#include "tessera/json/utf8.h"
#include "tessera/json/writer.h"

namespace tessera::tokenizer {
namespace {

constexpr std::string_view kStringFields[] = {"text", "tokens"};
constexpr std::string_view kTokenFields[] = {"offset_from", "offset_to", "position", "text", "position_length"};

json::Result<std::uint64_t> require_u64(const json::Record& rec, std::size_t i) {
  auto v = rec.require(i);
  if (!v) return std::unexpected(v.error());
  return json::read_u64(**v);
}

json::Result<std::string> require_str(const json::Record& rec, std::size_t i) {
  auto v = rec.require(i);
  if (!v) return std::unexpected(v.error());
  auto s = json::read_str(**v);
  if (!s) return std::unexpected(s.error());
  return std::string(*s);
}

}  // namespace

void append_json(const Token& token, std::string& out) {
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
    if (!json::is_valid_utf8(value.tokens[i].text)) return not_utf8();
    if (i) out.push_back(',');
    append_json(value.tokens[i], out);
  }
  out += "]}";
  return out;
}

json::Result<Token> token_from_value(const json::Value& value) {
  auto rec = json::Record::open(value, "struct Token", kTokenFields);
  if (!rec) return std::unexpected(rec.error());
  Token token;
  auto offset_from = require_u64(*rec, 0);
  if (!offset_from) return std::unexpected(offset_from.error());
  auto offset_to = require_u64(*rec, 1);
  if (!offset_to) return std::unexpected(offset_to.error());
  auto position = require_u64(*rec, 2);
  if (!position) return std::unexpected(position.error());
  auto text = require_str(*rec, 3);
  if (!text) return std::unexpected(text.error());
  auto position_length = require_u64(*rec, 4);
  if (!position_length) return std::unexpected(position_length.error());
  token.offset_from = *offset_from;
  token.offset_to = *offset_to;
  token.position = *position;
  token.text = std::move(*text);
  token.position_length = *position_length;
  return token;
}

json::Result<PreTokenizedString> pre_tokenized_from_value(const json::Value& value) {
  auto rec = json::Record::open(value, "struct PreTokenizedString", kStringFields);
  if (!rec) return std::unexpected(rec.error());
  auto text = require_str(*rec, 0);
  if (!text) return std::unexpected(text.error());
  auto tokens_value = rec->require(1);
  if (!tokens_value) return std::unexpected(tokens_value.error());
  auto items = json::read_seq(**tokens_value);
  if (!items) return std::unexpected(items.error());
  PreTokenizedString out;
  out.text = std::move(*text);
  out.tokens.reserve(items->size());
  for (const json::Value& item : *items) {
    auto token = token_from_value(item);
    if (!token) return std::unexpected(token.error());
    out.tokens.push_back(std::move(*token));
  }
  return out;
}

json::Result<PreTokenizedString> pre_tokenized_from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return pre_tokenized_from_value(*value);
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
