#include "src/idx_store/tokenization/tokenization.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "src/idx_store/tokenization/pinyin.h"
#include "src/idx_store/tokenization/script_conversion.h"
#include "tessera/core/utf8.h"
#include "tessera/tokenizer/unicode.h"

namespace trovia::idx_store::tokenization {

namespace {

using tessera::core::decode_utf8;
using tessera::tokenizer::unicode::is_ascii_alphanumeric;
using tessera::tokenizer::unicode::is_ascii_whitespace;

// Runs of this many bytes or more are never generated: the engine's tokenizer
// drops tokens that long, so they could never match.
constexpr std::size_t kMaxRunBytes = 40;

bool is_all_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }

void append_lower(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c);
}

// The ideographs whose words get runs: U+4E01..U+9FA4.
bool passes_cjk_test(std::int32_t cp) noexcept { return cp >= 0x4E01 && cp <= 0x9FA4; }

// The characters that the segmenter joins into Chinese words (besides ASCII).
bool is_segmenter_ideograph(char32_t c) noexcept { return c >= 0x4E00 && c <= 0x9FD5; }

// A character the non-ASCII branch copies as it is, alone or among others.
bool is_plain_character(char32_t c) {
  return !is_segmenter_ideograph(c) && to_simplified_leaves_alone(c) && pinyin_of(c).empty();
}

// is_plain_character of each character of the Basic Multilingual Plane, a bit
// each, made on first use (a few milliseconds): the test runs once per character.
class PlainPlane {
 public:
  PlainPlane() {
    for (char32_t c = 0; c < kPlane; ++c)
      if (is_plain_character(c)) bits_[c / 64] |= std::uint64_t{1} << (c % 64);
  }

  bool contains(char32_t c) const { return c < kPlane ? (bits_[c / 64] >> (c % 64)) & 1 : is_plain_character(c); }

 private:
  static constexpr char32_t kPlane = 0x10000;
  std::vector<std::uint64_t> bits_ = std::vector<std::uint64_t>(kPlane / 64);
};

const PlainPlane& plain_plane() {
  static const PlainPlane plane;
  return plane;
}

// Distinct tokens in order of first appearance, written out joined by single
// spaces as they come: each new token is copied once, straight into the output,
// and the set's slots point into that output.
class TokenSet {
 public:
  explicit TokenSet(std::size_t expected_bytes) : slots_(64) { out_.reserve(expected_bytes); }

  void add(std::string_view token) {
    const std::size_t hash = std::hash<std::string_view>{}(token);
    std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i].used; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.hash == hash && std::string_view(out_).substr(slot.offset, slot.length) == token) return;
    }
    if (count_ > 0) out_.push_back(' ');
    slots_[i] = Slot{out_.size(), token.size(), hash, true};
    out_ += token;
    if (++count_ * 2 > slots_.size()) grow();
  }

  // The tokens joined; the set is spent.
  std::string take() { return std::move(out_); }

 private:
  struct Slot {
    std::size_t offset = 0;  // of the token in `out_`
    std::size_t length = 0;
    std::size_t hash = 0;
    bool used = false;
  };

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].used) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::string out_;
  std::vector<Slot> slots_;  // a power of two, at most half used
  std::size_t count_ = 0;
};

// Readings seen so far, told apart by where they lie: they point into the static
// pinyin table, one place per spelling, so a reading met again needs no hashing
// of its letters.
class SeenReadings {
 public:
  // Whether `reading` is new (and now seen).
  bool insert(std::string_view reading) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (reinterpret_cast<std::uintptr_t>(reading.data()) * 0x9E3779B97F4A7C15ull >> 40) & mask;
    for (; slots_[i].data() != nullptr; i = (i + 1) & mask)
      if (slots_[i].data() == reading.data() && slots_[i].size() == reading.size()) return false;
    slots_[i] = reading;
    if (++count_ * 2 > slots_.size()) {
      std::vector<std::string_view> old(slots_.size() * 2);
      old.swap(slots_);
      count_ = 0;
      for (std::string_view seen : old)
        if (seen.data() != nullptr) insert(seen);
    }
    return true;
  }

 private:
  std::vector<std::string_view> slots_ = std::vector<std::string_view>(32);
  std::size_t count_ = 0;
};

// Buffers reused from word to word.
struct WordScratch {
  std::vector<std::size_t> at;  // byte offsets of the word's characters, then its length
  std::string full, initials;
  std::vector<std::string_view> readings;  // of every character of the words so far, in order
};

void add_word_tokens(TokenSet& tokens, std::string_view word, WordScratch& scratch) {
  tokens.add(word);
  std::vector<std::size_t>& at = scratch.at;
  at.clear();
  for (std::size_t i = 0; i < word.size(); i += decode_utf8(word, i).length) at.push_back(i);
  at.push_back(word.size());
  const std::size_t n = at.size() - 1;

  bool has_cjk = false;
  std::string& full = scratch.full;
  std::string& initials = scratch.initials;
  full.clear();
  initials.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t cp = decode_utf8(word, at[i]).code_point;
    has_cjk = has_cjk || passes_cjk_test(cp);
    if (cp < 0) continue;
    std::string_view reading = pinyin_of(static_cast<char32_t>(cp));
    if (reading.empty()) continue;
    scratch.readings.push_back(reading);
    full += reading;
    initials += reading.substr(0, decode_utf8(reading, 0).length);
  }
  if (n >= 2 && has_cjk) {
    for (std::size_t s = 0; s + 1 < n; ++s)
      for (std::size_t e = s + 2; e <= n && at[e] - at[s] < kMaxRunBytes; ++e)
        if (e - s < n) tokens.add(word.substr(at[s], at[e] - at[s]));  // the whole word is in already
  }
  if (!full.empty()) tokens.add(full);
  if (!initials.empty()) tokens.add(initials);
}

// Whether a word of two or more characters of `words` may lie in `run` (ASCII
// without white space): whether two neighbours of it begin a word together.
bool may_hold_a_word(const WordTable& words, std::string_view run) {
  for (std::size_t k = 0; k + 1 < run.size(); ++k) {
    const WordTable::Range first = words.narrow(words.all(), run.substr(k, 1));
    if (!first.empty() && !words.narrow(first, run.substr(k + 1, 1)).empty()) return true;
  }
  return false;
}

// The segmenter's pieces of a run of ASCII without white space. Where no word
// lies in it, each character is a fragment of its own, and the fragments that
// are ASCII letters or digits join.
void add_ascii_run_pieces(TokenSet& tokens, const Segmenter& segmenter, std::string_view run) {
  if (may_hold_a_word(segmenter.words(), run)) {
    for (std::string_view piece : segmenter.cut(run)) tokens.add(piece);
    return;
  }
  for (std::size_t i = 0; i < run.size();) {
    std::size_t end = i + 1;
    if (is_ascii_alphanumeric(static_cast<unsigned char>(run[i])))
      while (end < run.size() && is_ascii_alphanumeric(static_cast<unsigned char>(run[end]))) ++end;
    tokens.add(run.substr(i, end - i));
    i = end;
  }
}

// The tokens of a non-ASCII text that has no Chinese script, "-" and "_" already
// spaces: the segmenter's pieces and the whole text. White space and non-ASCII
// characters are pieces of their own, so the runs of ASCII between them are cut
// one by one, each as the segmenter cuts it alone.
std::string plain_text_tokens(const Segmenter& segmenter, const std::string& text) {
  const std::string_view t(text);
  TokenSet tokens(2 * t.size() + 16);
  for (std::size_t i = 0; i < t.size();) {
    const auto b = static_cast<unsigned char>(t[i]);
    if (b >= 0x80 || is_ascii_whitespace(b)) {
      const std::size_t length = b >= 0x80 ? decode_utf8(t, i).length : t.substr(i, 2) == "\r\n" ? 2 : 1;
      tokens.add(t.substr(i, length));
      i += length;
    } else {
      std::size_t end = i + 1;
      while (end < t.size() && static_cast<unsigned char>(t[end]) < 0x80 &&
             !is_ascii_whitespace(static_cast<unsigned char>(t[end])))
        ++end;
      add_ascii_run_pieces(tokens, segmenter, t.substr(i, end - i));
      i = end;
    }
  }
  tokens.add(t);
  return tokens.take();
}

// The tokens of the non-ASCII branch from step 3 on ("-" and "_" already spaces).
std::string chinese_text_tokens(const Segmenter& segmenter, const std::string& text) {
  const std::string converted = to_simplified(text);

  TokenSet tokens(3 * converted.size() + 16);
  WordScratch scratch;
  for (std::string_view word : segmenter.cut(converted)) add_word_tokens(tokens, word, scratch);
  // The words cover the text: their characters' readings are the text's. A
  // reading met before has given both its tokens already.
  SeenReadings seen;
  for (std::string_view reading : scratch.readings) {
    if (!seen.insert(reading)) continue;
    tokens.add(reading.substr(0, decode_utf8(reading, 0).length));
    tokens.add(reading);
  }
  tokens.add(converted);
  return tokens.take();
}

void separators_to_spaces(std::string& text) {
  std::replace(text.begin(), text.end(), '-', ' ');
  std::replace(text.begin(), text.end(), '_', ' ');
}

}  // namespace

bool has_no_chinese_script(std::string_view text) {
  const PlainPlane& plane = plain_plane();
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, length] = decode_utf8(text, i);
    if (cp < 0 || !plane.contains(static_cast<char32_t>(cp))) return false;
    i += length;
  }
  return true;
}

std::string case_split_lowercase(std::string text) {
  const std::string_view t(text);
  std::vector<std::string_view> pieces;
  auto cut_at = [&](char separator) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size(); ++i) {
      if (i == t.size() || t[i] == separator) {
        pieces.push_back(t.substr(start, i - start));
        start = i + 1;
      }
    }
  };
  if (t.find(' ') != std::string_view::npos) {
    for (std::size_t i = 0; i < t.size();) {
      while (i < t.size() && is_ascii_whitespace(static_cast<unsigned char>(t[i]))) ++i;
      std::size_t start = i;
      while (i < t.size() && !is_ascii_whitespace(static_cast<unsigned char>(t[i]))) ++i;
      if (i > start) pieces.push_back(t.substr(start, i - start));
    }
  } else if (t.find('_') != std::string_view::npos) {
    cut_at('_');
  } else if (t.find('-') != std::string_view::npos) {
    cut_at('-');
  } else {
    std::size_t start = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
      const char a = t[i - 1], b = t[i];
      const bool boundary = (is_lower(a) && !is_lower(b)) || (!is_lower(a) && !is_upper(a) && is_upper(b));
      if (boundary) {
        pieces.push_back(t.substr(start, i - start));
        start = i;
      }
    }
    pieces.push_back(t.substr(start));
  }

  std::string out;
  out.reserve(2 * t.size() + pieces.size() + 1);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.push_back(' ');
    append_lower(out, pieces[i]);
  }
  out.push_back(' ');
  append_lower(out, t);
  return out;
}

std::string normalize_index_text(const Segmenter& segmenter, std::string text) {
  if (is_all_ascii(text)) return case_split_lowercase(std::move(text));
  separators_to_spaces(text);
  if (has_no_chinese_script(text)) return plain_text_tokens(segmenter, text);
  return chinese_text_tokens(segmenter, text);
}

std::string normalize_index_text_fully(const Segmenter& segmenter, std::string text) {
  separators_to_spaces(text);
  return chinese_text_tokens(segmenter, text);
}

std::string normalize_query_text(const Segmenter& segmenter, std::string text) {
  for (char& c : text) {
    if (c == '-' || c == '+' || c == ',' || c == '.' || c == ':' || c == '/' || c == '\\' || c == '_') c = ' ';
  }
  if (is_all_ascii(text)) return case_split_lowercase(std::move(text));
  const std::string converted = to_simplified(text);
  TokenSet tokens(2 * converted.size() + 16);
  for (std::string_view word : segmenter.cut(converted)) tokens.add(word);
  tokens.add(converted);
  return tokens.take();
}

std::string tokenize_keyword(const Segmenter& segmenter, std::string_view keyword) {
  std::string query = normalize_query_text(segmenter, std::string(keyword));
  // Latin text is the same in both scripts: no conversion needed.
  std::string traditional = is_all_ascii(query) ? query : to_traditional(query);
  query.push_back(' ');
  query += traditional;
  return query;
}

std::expected<std::unique_ptr<Segmenter>, kv_store::KvStoreError> create_index_segmenter() {
  auto segmenter = std::make_unique<Segmenter>();
  if (auto loaded = segmenter->load(); !loaded) return std::unexpected(loaded.error());
  if (auto added = segmenter->add_word("测试文本", std::nullopt, ""); !added) return std::unexpected(added.error());
  return segmenter;
}

}  // namespace trovia::idx_store::tokenization
