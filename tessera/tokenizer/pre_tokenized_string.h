// PreTokenizedString: a text that arrives with its tokens already made; no
// analyser runs over it. Stored in the document store as compact JSON:
//
//   {"text":"Hi you","tokens":[{"offset_from":0,"offset_to":2,"position":0,
//    "text":"Hi","position_length":1}, ...]}
//
// Reading takes the keys in any order, skips unknown keys and refuses a missing
// or repeated one; it also takes the array form of each record, its values in the
// written order ([text, tokens] and [offset_from, offset_to, position, text,
// position_length]).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tessera/json/error.h"
#include "tessera/json/value.h"
#include "tessera/tokenizer/token.h"

namespace tessera::tokenizer {

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  friend bool operator==(const PreTokenizedString&, const PreTokenizedString&) = default;
};

// The compact JSON text. Fails (with the kit's error) when a text is not UTF-8,
// which JSON cannot carry.
json::Result<std::string> to_json(const PreTokenizedString& value);
// Appends the compact JSON text of a token; its text must be UTF-8.
void append_json(const Token& token, std::string& out);

// Reads the JSON text (keys in any order, unknown keys skipped, every key exactly
// once, or the array forms [text, tokens] and [offset_from, offset_to, position,
// text, position_length]).
json::Result<PreTokenizedString> pre_tokenized_from_json(std::string_view text);

// PreTokenizedString { text: "..", tokens: [Token { .. }, ..] }
std::string debug_text(const PreTokenizedString& value);

}  // namespace tessera::tokenizer
