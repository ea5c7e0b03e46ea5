// The Chinese word segmenter: cuts text into words by the most probable route
// through a word list, jieba's precise mode without its hidden-Markov guessing.
//
// Cutting, in three steps:
//  1. Blocks. Maximal runs of "block characters" (U+4E00..U+9FD5, A-Z, a-z, 0-9
//     and + # & . _ % -) are cut by steps 2 and 3. Every other character is a piece
//     of its own, except CR LF, which is one piece.
//  2. The route. For each position k of a block, the ends i of the fragments k..i
//     that are words of nonzero frequency form the graph of candidates (a
//     character with none stands alone). From the end of the block backwards,
//     route(k) = max over ends i of (log(freq(k..i) or 1) - log(total) +
//     route(i + 1)), ties going to the longer fragment; the cut follows the best
//     ends from the start.
//  3. Letters and digits. Consecutive fragments that are single ASCII letters or
//     digits join into one piece ("iPhone12" stays whole when no word covers it).
// The pieces, in order, cover the text exactly. A malformed UTF-8 sequence is one
// piece of its own.
//
// Concurrency: the word list is loaded (for the built-in one, taken from the
// program's data) on the first `load`, `cut`, `suggest_freq`
// or `add_word`, once; threads arriving meanwhile wait for that one load. After
// it, `cut` and `suggest_freq` may run on any number of threads at once.
// `add_word` changes the list and must not overlap any other call: it belongs to
// setting a segmenter up before it is shared.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/idx_store/tokenization/word_table.h"
#include "src/kv_store/kv_store_error.h"

namespace trovia::idx_store::tokenization {

class Segmenter {
 public:
  using Loader = std::function<std::expected<WordTable, kv_store::KvStoreError>()>;

  // A segmenter over the built-in dictionary (jieba's dict.txt, found where the
  // build was configured to find it), whose table was made when the program was
  // built: loading it reads nothing.
  Segmenter();
  // A segmenter over the word list that `loader` returns when first needed.
  explicit Segmenter(Loader loader);
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // The path of the built-in dictionary.
  static std::string_view built_in_dictionary_path() noexcept;
  // The table of the built-in dictionary.
  static std::expected<WordTable, kv_store::KvStoreError> built_in_words();
  // Gives back the pages of the built-in table's image that lookups have read
  // in (an idle process: a crawl's contents read most of it); the lookups after
  // read the ones they need from the program's file again.
  static void release_built_in_pages() noexcept;

  // Loads the word list unless loaded; every call returns the outcome of the one
  // load. When it failed, the other operations log one Error line (target
  // "trovia::idx_store") and work on an empty list: each character alone.
  std::expected<void, kv_store::KvStoreError> load() const;

  // The pieces of `text`, views into it, in order.
  std::vector<std::string_view> cut(std::string_view text) const;

  // The frequency that keeps `word` whole: the product of the probabilities
  // (frequency / total) of the pieces of its current cut, times the total,
  // rounded down, plus one; or the word's current frequency if that is larger.
  // A piece that only begins a word has probability 0, one unknown to the list
  // frequency 1.
  std::uint64_t suggest_freq(std::string_view word) const;

  // Adds `word` with `freq` (or, when absent, the suggested frequency) and `tag`
  // (empty for none), or updates it; its frequency is added to the total.
  // Refused for a word that is empty, not UTF-8 or over 65535 bytes.
  std::expected<void, kv_store::KvStoreError> add_word(std::string_view word, std::optional<std::uint64_t> freq,
                                                       std::string_view tag);

  // The word list (loading it first).
  const WordTable& words() const;

 private:
  const WordTable& table() const;
  struct CutScratch;
  void cut_block(std::string_view text, CutScratch& scratch, std::vector<std::string_view>& out) const;

  Loader loader_;
  mutable std::once_flag once_;
  mutable WordTable table_;
  mutable std::optional<kv_store::KvStoreError> load_error_;
};

}  // namespace trovia::idx_store::tokenization
