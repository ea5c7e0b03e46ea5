// The tokens of a run-cutting tokenizer, a length limit and lower-casing worked
// out the plain way, one ICU call per character and no table: the reference the
// analysers' fast paths are held to (tests), and the baseline they are measured
// against (benchmarks).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "tessera/core/utf8.h"
#include "tessera/tokenizer/token.h"
#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer::testing {

struct ReferenceChain {
  // Runs of alphanumeric characters (SimpleTokenizer); otherwise runs of anything
  // but ASCII white space (WhitespaceTokenizer).
  bool alphanumeric = true;
  // Runs of this many bytes or more are dropped (LongTokenFilter).
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // Kept runs are lower-cased (LowerCaseFilter).
  bool lowercase = false;
};

// The "default" analyser: alphanumeric runs, under 40 bytes, lowered.
inline constexpr ReferenceChain kDefaultChain{true, 40, true};

// Hands `sink` every token of `text` in order, in `token` (reset first).
template <typename Sink>
void reference_tokens(const ReferenceChain& chain, std::string_view text, Token& token, Sink&& sink) {
  token.reset();
  // Whether the character at byte i belongs to a run; its length in bytes.
  auto in_run = [&](std::size_t i, std::size_t& length) {
    const core::DecodedChar d = core::decode_utf8(text, i);
    length = d.length;
    if (!chain.alphanumeric) return !unicode::is_ascii_whitespace(static_cast<unsigned char>(text[i]));
    return d.code_point >= 0 && unicode::icu_is_alphanumeric(static_cast<char32_t>(d.code_point));
  };
  // Whitespace runs are cut byte by byte: no byte of a multi-byte character is
  // ASCII white space.
  auto step = [&](std::size_t length) -> std::size_t { return chain.alphanumeric ? length : 1; };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    if (!in_run(i, length)) {
      i += step(length);
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && in_run(i, length)) i += step(length);
    ++token.position;
    if (i - start >= chain.limit) continue;
    token.offset_from = start;
    token.offset_to = i;
    token.text.clear();
    const std::string_view run = text.substr(start, i - start);
    if (!chain.lowercase) {
      token.text.assign(run);
    } else {
      for (std::size_t k = 0; k < run.size();) {
        const core::DecodedChar d = core::decode_utf8(run, k);
        if (d.code_point < 0)
          token.text.append(run.substr(k, d.length));
        else
          unicode::icu_append_lowercase(static_cast<char32_t>(d.code_point), token.text);
        k += d.length;
      }
    }
    sink(static_cast<const Token&>(token));
  }
}

}  // namespace tessera::tokenizer::testing
