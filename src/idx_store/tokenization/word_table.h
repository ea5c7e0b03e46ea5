// The word list of the Chinese segmenter: words with their frequencies and
// part-of-speech tags, searchable by prefix one character at a time.
//
// Text form (jieba's dict.txt), one word a line:
//
//   word SP frequency [SP tag] LF          e.g. "文件 6213 n", "AT&T 3 nz"
//
// The word is UTF-8 of 1 to 65535 bytes, the frequency decimal digits below 2^48,
// the tag (optional) at most 255 bytes; a CR before the LF and blank lines are
// allowed. A word listed twice keeps its last line, but both frequencies count in
// the total, as in the original list's loader. Checks, in order, per line: three
// fields at most, a non-empty word of valid UTF-8 within the length limit, a
// frequency of digits within its limit, a tag within its limit; and for the
// whole list, at most 2^32 - 1 bytes and words and a total below 2^63.
//
// In memory, no node per word: the text itself is the arena of word bytes, and
// one array of 16-byte entries {frequency, offset, length, tag number} is sorted
// by the words' bytes (for UTF-8, the order of code points). All words that begin
// with a given prefix are then one contiguous range of the array, which
// `narrow` shrinks by one more character with two bisections. A table indexed by
// the first character (the Basic Multilingual Plane) answers the first step
// without bisection; the second and third steps, over the widest ranges, bisect
// arrays of each entry's second and third characters beside the entries, so that
// they read neighbouring memory instead of one word's bytes per probe.
//
// Loading dict.txt (~350 000 words, 5 MB) allocates the text, the entries (about
// 5.6 MB), the first-character table (1 MiB) and the second and third characters
// (2.8 MB).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/kv_store/kv_store_error.h"

namespace trovia::idx_store::tokenization {

class WordTable {
 public:
  static constexpr std::uint32_t kUnknownCharacters = ~std::uint32_t{0};

  // Entries [begin, end) that all begin with the same `depth` bytes.
  struct Range {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t depth = 0;
    std::uint32_t characters = 0;  // the characters of those bytes (kUnknownCharacters: not counted)
    bool empty() const noexcept { return begin == end; }
  };

  // What the table knows of one exact text.
  enum class Presence : std::uint8_t {
    Absent,  // no word begins with the text
    Prefix,  // some word begins with it, but it is no word itself
    Word,    // it is a word (whose frequency may still be 0)
  };

  // An empty table.
  WordTable();

  // The table of a word list in the text form above.
  static std::expected<WordTable, kv_store::KvStoreError> parse(std::string text);
  // The table of the word-list file at `path` (at most 256 MiB): an IO error when
  // it cannot be read, a Message error naming the line when it is malformed.
  static std::expected<WordTable, kv_store::KvStoreError> load(const std::string& path);

  // Sum of the frequencies of every line and of every `insert` since.
  std::uint64_t total() const noexcept { return total_; }
  std::size_t size() const noexcept { return entries_.size(); }

  // Every entry (depth 0).
  Range all() const noexcept { return {0, static_cast<std::uint32_t>(entries_.size()), 0}; }

  // The entries of `range` whose next bytes after its depth are `character` (the
  // UTF-8 bytes of one character); its depth grows by their length.
  Range narrow(Range range, std::string_view character) const noexcept;

  // Whether the first entry of a non-empty range is exactly its prefix, that is,
  // whether the range's prefix is a word; then its frequency.
  bool range_is_word(Range range) const noexcept {
    if (range.empty()) return false;
    // The arrays of next characters are near the bisection just made; the entry
    // is not.
    if (range.characters == 1 || range.characters == 2) return next_[range.begin][range.characters - 1] == 0;
    return entries_[range.begin].length == range.depth;
  }
  std::uint64_t range_frequency(Range range) const noexcept { return entries_[range.begin].frequency; }

  // Looks up one exact text.
  Presence find(std::string_view word, std::uint64_t& frequency) const noexcept;
  // The tag of a word; empty for no tag or no such word.
  std::string_view tag(std::string_view word) const noexcept;

  // Adds a word, or sets the frequency of one already listed (and its tag, when
  // `tag` is not empty); the frequency is added to the total either way. Words
  // longer than 65535 bytes or frequencies of 2^48 and more are refused with an
  // error, as are words that are empty or not UTF-8.
  std::expected<void, kv_store::KvStoreError> insert(std::string_view word, std::uint64_t frequency,
                                                     std::string_view tag);

 private:
  struct Entry {
    std::uint64_t frequency;
    std::uint32_t offset;  // of the word's bytes in `text_`
    std::uint16_t length;
    std::uint8_t tag;      // index into `tags_`; 0 is "no tag"
    std::uint8_t unused = 0;
  };
  static_assert(sizeof(Entry) == 16);

  std::string_view word_of(const Entry& e) const noexcept { return {text_.data() + e.offset, e.length}; }
  std::uint32_t lower_bound(std::string_view word) const noexcept;
  std::expected<std::uint8_t, kv_store::KvStoreError> tag_number(std::string_view tag);
  void build_indexes();

  std::string text_;                // the word list's text, then the bytes of inserted words
  std::vector<Entry> entries_;      // sorted by word bytes, one entry per distinct word
  std::vector<std::string> tags_;   // tags_[0] is ""
  std::uint64_t total_ = 0;
  // first_[c] = entries whose first character is c (c below U+10000), with depth
  // its UTF-8 length; characters above use bisection.
  std::vector<Range> first_;
  // next_[i][d] = 1 + the code point of character d + 2 of entries_[i], or 0 for
  // a word of d + 1 characters (then it is the first of its range): within the
  // range of the word's first d + 1 characters, sorted. Side by side, so that the
  // check for a word of two characters reads the line the bisection just read.
  std::vector<std::array<std::uint32_t, 2>> next_;
};

}  // namespace trovia::idx_store::tokenization
