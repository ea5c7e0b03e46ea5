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
// In memory, no node per word and nothing parsed at start: one image, a block of
// four arrays laid out as they are searched. The word bytes, deduplicated and in
// sorted order, are the arena; one array of 16-byte entries {frequency, offset,
// length, tag number} is sorted by the words' bytes (for UTF-8, the order of code
// points). All words that begin with a given prefix are then one contiguous range
// of the array, which `narrow` shrinks by one more character with two bisections.
// A table indexed by the first character (the Basic Multilingual Plane) answers
// the first step without bisection; the second and third steps, over the widest
// ranges, bisect arrays of each entry's second and third characters beside the
// entries, so that they read neighbouring memory instead of one word's bytes per
// probe.
//
// The built-in dictionary's image is made when the program is built (gen/
// word_image_gen.cpp) and lives in the program's read-only data: loading it
// checks its header and section sizes and reads nothing else, and only the pages
// that lookups touch are ever read in. `parse` makes the same image in memory.
// Words added later (`insert`) are kept beside the image: new words in a small
// sorted list that `narrow` searches alongside, new frequencies and tags of listed
// words in a map by entry.
//
// Image layout (native byte order; made and read by the same build):
//   header   "trvwords", format number, entry count, word bytes, tag bytes, total
//   entries  count x 16 bytes, sorted by word
//   first    65 536 x 16 bytes: the range of each first character below U+10000
//   next     count x 8 bytes: each entry's second and third characters
//   words    the word bytes, then the tags (a length byte and its bytes each,
//            the empty tag first), padded to 8 bytes
// For dict.txt (~350 000 words) the image is about 12 MB.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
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
    // The inserted words among them: [added_begin, added_end) of the added list.
    std::uint32_t added_begin = 0;
    std::uint32_t added_end = 0;
    bool empty() const noexcept { return begin == end && added_begin == added_end; }
    // The number of words in the range.
    std::uint32_t size() const noexcept { return end - begin + (added_end - added_begin); }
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
  static std::expected<WordTable, kv_store::KvStoreError> parse(std::string_view text);
  // The image of a word list in the text form above, as `over_image` reads it,
  // in 8-byte words; the same errors as `parse`.
  static std::expected<std::vector<std::uint64_t>, kv_store::KvStoreError> build_image(std::string_view text);
  // The table over an image that `build_image` of this build made, which must
  // outlive the table; an error when its header or its section sizes do not fit
  // `image` (the entries themselves are trusted, as the program's own data).
  static std::expected<WordTable, kv_store::KvStoreError> over_image(std::span<const std::uint64_t> image);
  // The table of the word-list file at `path` (at most 256 MiB): an IO error when
  // it cannot be read, a Message error naming the line when it is malformed.
  static std::expected<WordTable, kv_store::KvStoreError> load(const std::string& path);

  // Sum of the frequencies of every line and of every `insert` since.
  std::uint64_t total() const noexcept { return total_; }
  std::size_t size() const noexcept { return entries_.size() + added_.size(); }

  // Every entry (depth 0).
  Range all() const noexcept {
    return {0, static_cast<std::uint32_t>(entries_.size()), 0, 0, 0, static_cast<std::uint32_t>(added_.size())};
  }

  // The entries of `range` whose next bytes after its depth are `character` (the
  // UTF-8 bytes of one character); its depth grows by their length.
  Range narrow(Range range, std::string_view character) const noexcept;

  // Whether the first entry of a non-empty range is exactly its prefix, that is,
  // whether the range's prefix is a word; then its frequency.
  bool range_is_word(Range range) const noexcept {
    if (range.added_begin != range.added_end && added_[range.added_begin].word.size() == range.depth) return true;
    if (range.begin == range.end) return false;
    // The arrays of next characters are near the bisection just made; the entry
    // is not.
    if (range.characters == 1 || range.characters == 2) return next_[range.begin][range.characters - 1] == 0;
    return entries_[range.begin].length == range.depth;
  }
  std::uint64_t range_frequency(Range range) const noexcept {
    if (range.added_begin != range.added_end && added_[range.added_begin].word.size() == range.depth)
      return added_[range.added_begin].frequency;
    if (!changed_.empty()) {
      if (auto it = changed_.find(range.begin); it != changed_.end()) return it->second.frequency;
    }
    return entries_[range.begin].frequency;
  }

  // Looks up one exact text.
  Presence find(std::string_view word, std::uint64_t& frequency) const noexcept;
  // The tag of a word; empty for no tag or no such word.
  std::string_view tag(std::string_view word) const noexcept;

  // Adds a word, or sets the frequency of one already listed or added (and its
  // tag, when `tag` is not empty); the frequency is added to the total either way.
  // Words longer than 65535 bytes or frequencies of 2^48 and more are refused with
  // an error, as are words that are empty or not UTF-8.
  std::expected<void, kv_store::KvStoreError> insert(std::string_view word, std::uint64_t frequency,
                                                     std::string_view tag);

 private:
  struct Entry {
    std::uint64_t frequency;
    std::uint32_t offset;  // of the word's bytes in `words_`
    std::uint16_t length;
    std::uint8_t tag;      // index into `tags_`; 0 is "no tag"
    std::uint8_t unused = 0;
  };
  static_assert(sizeof(Entry) == 16);
  // first_[c] = entries whose first character is c (c below U+10000), with depth
  // its UTF-8 length; characters above use bisection.
  struct FirstRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t depth = 0;
    std::uint32_t characters = 0;
  };
  static_assert(sizeof(FirstRange) == 16);
  // An inserted word that the image does not list.
  struct Added {
    std::string word;
    std::uint64_t frequency;
    std::uint8_t tag;
  };
  // The frequency and tag an insert gave a listed word.
  struct Changed {
    std::uint64_t frequency;
    std::uint8_t tag;
  };

  std::string_view word_of(const Entry& e) const noexcept { return {words_.data() + e.offset, e.length}; }
  Range narrow_listed(Range range, std::string_view character) const noexcept;
  std::uint32_t lower_bound(std::string_view word) const noexcept;
  std::uint32_t added_lower_bound(std::string_view word) const noexcept;
  std::expected<std::uint8_t, kv_store::KvStoreError> tag_number(std::string_view tag);

  // The image's arrays, in `owned_` or in the program's own data.
  std::shared_ptr<const std::vector<std::uint64_t>> owned_;
  std::span<const Entry> entries_;     // sorted by word bytes, one entry per distinct word
  std::span<const FirstRange> first_;  // empty in an empty table
  // next_[i][d] = 1 + the code point of character d + 2 of entries_[i], or 0 for
  // a word of d + 1 characters (then it is the first of its range): within the
  // range of the word's first d + 1 characters, sorted. Side by side, so that the
  // check for a word of two characters reads the line the bisection just read.
  std::span<const std::array<std::uint32_t, 2>> next_;
  std::string_view words_;
  std::vector<std::string> tags_;  // tags_[0] is ""
  std::uint64_t total_ = 0;
  std::vector<Added> added_;                  // sorted by word
  std::map<std::uint32_t, Changed> changed_;  // by entry
};

}  // namespace trovia::idx_store::tokenization
