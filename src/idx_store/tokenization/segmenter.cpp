/*
 * Cuts text into words by finding the most probable route through a word table. The table is
 * loaded on first use, and the public methods go through table() before they read it. cut
 * separates runs of block characters from everything else; cut_block lists the dictionary words
 * starting at each character, scores the routes from the end backwards and then follows the best
 * one forwards. suggest_freq runs the same cut to find a frequency for a new word, and add_word
 * uses it when the caller gives none.
 */
#include "src/idx_store/tokenization/segmenter.h"

#include <cmath>
#include <span>

#include "src/platform/resident_pages.h"
#include "tessera/core/check.h"
#include "tessera/core/utf8.h"
#include "tessera/log/log.h"
#include "tessera/tokenizer/unicode.h"

// The bounds of the built-in word table's image (word_image.cpp, generated when
// the program is built).
extern "C" const std::uint64_t trovia_word_image[];
extern "C" const std::uint64_t trovia_word_image_end[];

namespace trovia::idx_store::tokenization {

namespace {

using tessera::core::decode_utf8;
using tessera::tokenizer::unicode::is_ascii_alphanumeric;

// Characters accepted here take one byte (ASCII) or three (U+4E00 to U+9FD5) in UTF-8. cut_block
// steps through its text on that assumption, so widening the set to other lengths would break its
// offsets.
bool is_block_character(std::int32_t cp) noexcept {
  if (cp >= 0x4E00 && cp <= 0x9FD5) return true;
  if (cp < 0 || cp >= 0x80) return false;
  const auto b = static_cast<unsigned char>(cp);
  return is_ascii_alphanumeric(b) || b == '+' || b == '#' || b == '&' || b == '.' || b == '_' || b == '%' ||
         b == '-';
}

// The frequency a piece of a cut contributes to a suggestion.
std::uint64_t frequency_or_one(const WordTable& table, std::string_view text) {
  std::uint64_t frequency = 0;
  // A text that only begins longer words counts 0, while one unknown to the table counts 1.
  switch (table.find(text, frequency)) {
    case WordTable::Presence::Word: return frequency;
    case WordTable::Presence::Prefix: return 0;
    case WordTable::Presence::Absent: return 1;
  }
  return 1;
}

}  // namespace

Segmenter::Segmenter() : Segmenter(built_in_words) {}

std::expected<WordTable, kv_store::KvStoreError> Segmenter::built_in_words() {
  return WordTable::over_image(std::span<const std::uint64_t>(trovia_word_image, trovia_word_image_end));
}

void Segmenter::release_built_in_pages() noexcept {
  platform::drop_read_only_pages(trovia_word_image, trovia_word_image_end);
}

Segmenter::Segmenter(Loader loader) : loader_(std::move(loader)) {
  TESSERA_CHECK(static_cast<bool>(loader_), "a segmenter needs a word-list loader");
}

std::string_view Segmenter::built_in_dictionary_path() noexcept { return TROVIA_JIEBA_DICT; }

const WordTable& Segmenter::table() const {
  // Concurrent first callers wait until the loader has finished. A loader that returns an error
  // still completes the call, so it is not run again: table_ stays as it was and load reports the
  // stored error.
  std::call_once(once_, [this] {
    auto loaded = loader_();
    if (loaded) {
      table_ = std::move(*loaded);
    } else {
      LOG_ERROR("trovia::idx_store", "中文分词词典加载失败: {}", loaded.error().message());
      load_error_ = std::move(loaded.error());
    }
  });
  return table_;
}

const WordTable& Segmenter::words() const { return table(); }

std::expected<void, kv_store::KvStoreError> Segmenter::load() const {
  table();
  if (load_error_) return std::unexpected(*load_error_);
  return {};
}

// The candidate ends of each position, with the log of their frequency.
struct Segmenter::CutScratch {
  // One possible word from a start position. `end` is inclusive, so the route continues at end +
  // 1.
  struct Candidate {
    std::uint32_t end;  // last character of the fragment
    double log_frequency;
  };
  std::vector<std::uint32_t> at;     // byte offset of each character, then of the end
  std::vector<Candidate> candidates;
  std::vector<std::uint32_t> first;  // candidates of k: [first[k], first[k + 1])
  std::vector<double> score;
  std::vector<std::uint32_t> best_end;
};

std::vector<std::string_view> Segmenter::cut(std::string_view text) const {
  table();
  std::vector<std::string_view> out;
  // Shared by all blocks of this text, so the vectors' storage can be reused.
  CutScratch scratch;
  std::size_t i = 0;
  while (i < text.size()) {
    auto [cp, length] = decode_utf8(text, i);
    if (is_block_character(cp)) {
      std::size_t j = i + length;
      while (j < text.size()) {
        auto next = decode_utf8(text, j);
        if (!is_block_character(next.code_point)) break;
        j += next.length;
      }
      cut_block(text.substr(i, j - i), scratch, out);
      i = j;
    } else if (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(text.substr(i, 2));
      i += 2;
    } else {
      out.push_back(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

void Segmenter::cut_block(std::string_view text, CutScratch& scratch, std::vector<std::string_view>& out) const {
  // Block characters are ASCII or three-byte UTF-8.
  std::vector<std::uint32_t>& at = scratch.at;
  at.clear();
  for (std::size_t i = 0; i < text.size(); i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 3)
    at.push_back(static_cast<std::uint32_t>(i));
  // The extra offset at the end lets chars(from, n) work without a special case; n is the number
  // of characters.
  at.push_back(static_cast<std::uint32_t>(text.size()));
  const std::size_t n = at.size() - 1;
  auto chars = [&](std::size_t from, std::size_t to) { return text.substr(at[from], at[to] - at[from]); };

  auto& candidates = scratch.candidates;
  auto& first = scratch.first;
  candidates.clear();
  first.assign(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    first[k] = static_cast<std::uint32_t>(candidates.size());
    WordTable::Range range = table_.all();
    for (std::size_t i = k; i < n; ++i) {
      // Each step narrows the range by one more character. An empty range means that no word
      // continues this way, so longer fragments need no check.
      range = table_.narrow(range, chars(i, i + 1));
      if (range.empty()) break;
      if (table_.range_is_word(range) && table_.range_frequency(range) > 0)
        candidates.push_back({static_cast<std::uint32_t>(i), std::log(static_cast<double>(table_.range_frequency(range)))});
    }
    // Every position needs at least one candidate or the route would break off. The character
    // alone gets log 0.0, as if its frequency were 1.
    if (candidates.size() == first[k]) candidates.push_back({static_cast<std::uint32_t>(k), 0.0});
  }
  first[n] = static_cast<std::uint32_t>(candidates.size());

  // Best route from each position to the end of the block.
  const double log_total = std::log(static_cast<double>(table_.total()));
  std::vector<double>& score = scratch.score;
  std::vector<std::uint32_t>& best_end = scratch.best_end;
  score.assign(n + 1, 0.0);
  best_end.assign(n + 1, 0);
  // Runs backwards because a candidate's score needs the score just after its end. score[n] is 0,
  // the empty route.
  for (std::size_t k = n; k-- > 0;) {
    double best = 0.0;
    std::uint32_t end = 0;
    for (std::uint32_t c = first[k]; c < first[k + 1]; ++c) {
      const double value = candidates[c].log_frequency - log_total + score[candidates[c].end + 1];
      // The first candidate is taken whatever its value, since a negative score could not beat the
      // initial 0.0. On equal scores the longer word wins.
      if (c == first[k] || value > best || (value == best && candidates[c].end > end)) {
        best = value;
        end = candidates[c].end;
      }
    }
    score[k] = best;
    best_end[k] = end;
  }

  // Follow the route, joining runs of single ASCII letters and digits.
  std::size_t run_begin = 0, run_end = 0;  // byte range of the pending run
  bool in_run = false;
  for (std::size_t x = 0; x < n;) {
    const std::size_t y = best_end[x] + 1;
    std::string_view piece = chars(x, y);
    // Letters and digits that the route left single are collected, so "x86" comes out whole if the
    // table has no words for it. Any other piece ends the run and is written after it.
    if (piece.size() == 1 && is_ascii_alphanumeric(static_cast<unsigned char>(piece[0]))) {
      if (!in_run) run_begin = at[x];
      run_end = at[y];
      in_run = true;
    } else {
      if (in_run) out.push_back(text.substr(run_begin, run_end - run_begin));
      in_run = false;
      out.push_back(piece);
    }
    x = y;
  }
  // A run that reaches the end of the block has no later piece to flush it.
  if (in_run) out.push_back(text.substr(run_begin, run_end - run_begin));
}

std::uint64_t Segmenter::suggest_freq(std::string_view word) const {
  const WordTable& words = table();
  const std::uint64_t current = frequency_or_one(words, word);
  // Avoids dividing by a total of zero below.
  if (words.total() == 0) return std::max<std::uint64_t>(1, current);
  const double total = static_cast<double>(words.total());
  double probability = 1.0;
  for (std::string_view piece : cut(word)) probability *= static_cast<double>(frequency_or_one(words, piece)) / total;
  // The estimate is the frequency at which the whole word is as probable as its pieces together,
  // plus one. With a total of 1024 and pieces of 128 and 64, 0.125 * 0.0625 * 1024 = 8, so the
  // result is 9.
  const auto kept_whole = static_cast<std::uint64_t>(probability * total) + 1;
  return std::max(kept_whole, current);
}

std::expected<void, kv_store::KvStoreError> Segmenter::add_word(std::string_view word,
                                                                std::optional<std::uint64_t> freq,
                                                                std::string_view tag) {
  table();
  // The table must be loaded first, because loading assigns table_ and would overwrite an earlier
  // insertion. A suggested frequency is computed before the word goes in.
  return table_.insert(word, freq ? *freq : suggest_freq(word), tag);
}

}  // namespace trovia::idx_store::tokenization
