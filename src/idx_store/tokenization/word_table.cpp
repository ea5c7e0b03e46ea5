/*
 * Turns a word list text into one flat image of 64-bit words and answers lookups straight from it.
 * build_image parses, sorts and lays out the list; over_image points a table's spans into such an
 * image, and parse and load chain the two. The image is read-only, so insert keeps later changes
 * beside it: changed_ overrides listed entries by index, and added_ holds new words in their own
 * sorted array. Lookups consult both sides. Everything rests on one order, words compared as
 * unsigned bytes, which for UTF-8 is also code point order; the binary searches fail if any
 * section departs from it.
 */
#include "src/idx_store/tokenization/word_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "src/platform/file_io.h"
#include "tessera/core/utf8.h"
#include "tessera/json/utf8.h"

namespace trovia::idx_store::tokenization {

namespace {

using kv_store::KvStoreError;
using kv_store::KvStoreErrorKind;

constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
// An entry stores its word's length in 16 bits, and a tag's length takes one byte in the image,
// hence these two bounds.
constexpr std::size_t kMaxWordBytes = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t kMaxTagBytes = 255;
constexpr std::uint64_t kFrequencyLimit = std::uint64_t{1} << 48;
// With the running total below 2^63 and each frequency below 2^48, adding one to the other cannot
// wrap 64 bits, so callers may add first and compare afterwards.
constexpr std::uint64_t kTotalLimit = std::uint64_t{1} << 63;
// One slot for each code point below U+10000; words that begin with a higher one are found by
// comparing bytes.
constexpr std::uint32_t kFirstIndexSize = 0x10000;

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

KvStoreError malformed(std::string message) {
  return KvStoreError(KvStoreErrorKind::Message, debug_quoted(message), message);
}

// Decimal digits below kFrequencyLimit.
bool parse_frequency(std::string_view text, std::uint64_t& out) {
  // 2^48 is 281474976710656, which has 15 digits. Fifteen digits cannot overflow 64 bits, so the
  // limit is checked once after the loop. Longer texts are refused even if they only have leading
  // zeros.
  if (text.empty() || text.size() > 15) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value >= kFrequencyLimit) return false;
  out = value;
  return true;
}

// Gives the reason a word is refused, or an empty view if it is acceptable. build_image and insert
// both go through it, so code that decodes stored words can count on whole characters.
std::string_view check_word(std::string_view word) {
  if (word.empty()) return "empty word";
  if (word.size() > kMaxWordBytes) return "word longer than 65535 bytes";
  if (!tessera::json::is_valid_utf8(word)) return "word is not UTF-8";
  return {};
}

constexpr std::array<char, 8> kImageMagic = {'t', 'r', 'v', 'w', 'o', 'r', 'd', 's'};
// over_image compares only the magic, this number and the total size. A layout change that leaves
// the size alone must change this number, or an old image would be read with the wrong meaning.
constexpr std::uint32_t kImageFormat = 1;

struct ImageHeader {
  std::array<char, 8> magic;
  std::uint32_t format;
  std::uint32_t entries;
  std::uint32_t word_bytes;
  std::uint32_t tag_bytes;
  std::uint64_t total;
};
// The header is copied as raw bytes in both directions. Its 32 bytes leave no padding and keep the
// entries after it on an 8-byte boundary.
static_assert(sizeof(ImageHeader) == 32);

// The image's size in 8-byte words for its counts, and where each section begins
// (in bytes).
struct ImageLayout {
  // The sections lie in this order: entries, first-character ranges, next characters, word bytes,
  // tags. The two byte sections come last because their lengths are arbitrary and would misalign
  // anything placed after them.
  std::size_t entries_at, first_at, next_at, words_at, tags_at, words;

  ImageLayout(std::uint64_t entries, std::uint64_t word_bytes, std::uint64_t tag_bytes, std::size_t entry_size,
              std::size_t first_size) {
    entries_at = sizeof(ImageHeader);
    first_at = entries_at + entries * entry_size;
    next_at = first_at + kFirstIndexSize * first_size;
    words_at = next_at + entries * sizeof(std::array<std::uint32_t, 2>);
    tags_at = words_at + word_bytes;
    // Rounds up to whole 8-byte words: tags ending at byte 1,000,001 give 125,001 words.
    words = (tags_at + tag_bytes + 7) / 8;
  }
};

// One line of a word list.
struct ListedWord {
  // A view into the list's text, which must stay alive until build_image has copied the bytes into
  // the image.
  std::string_view word;
  std::uint64_t frequency;
  std::uint8_t tag;
};

}  // namespace

// Tag number 0 is the empty tag from the start, so an untagged word needs no special case.
WordTable::WordTable() : tags_{std::string()} {}

std::expected<WordTable, KvStoreError> WordTable::load(const std::string& path) {
  std::optional<std::string> text = platform::read_file(path, kMaxFileBytes);
  if (!text) {
    std::string message = fmt::format("cannot read the dictionary {} (missing, unreadable or over 256 MiB)", path);
    return std::unexpected(KvStoreError(KvStoreErrorKind::IO, debug_quoted(message), message));
  }
  auto table = parse(*text);
  if (!table) {
    std::string message = fmt::format("dictionary {}: {}", path, table.error().message());
    return std::unexpected(malformed(std::move(message)));
  }
  return table;
}

std::expected<WordTable, KvStoreError> WordTable::parse(std::string_view text) {
  auto image = build_image(text);
  if (!image) return std::unexpected(image.error());
  // The spans point into the vector's storage, so it is put behind a shared pointer before
  // over_image takes addresses. Handing that pointer to the table keeps the storage in place and
  // alive as long as the table needs it.
  auto owned = std::make_shared<const std::vector<std::uint64_t>>(std::move(*image));
  auto table = over_image(*owned);
  if (table) table->owned_ = std::move(owned);
  return table;
}

std::expected<std::vector<std::uint64_t>, KvStoreError> WordTable::build_image(std::string_view all) {
  if (all.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(malformed("word list over 4 GiB"));
  // Only its tag list is used: tag_number gives each new name the next number, and those numbers
  // go into the entries.
  WordTable tags;  // collects the tag names
  std::vector<ListedWord> listed;
  listed.reserve(std::count(all.begin(), all.end(), '\n') + 1);
  std::uint64_t total = 0;

  std::size_t line_no = 0;
  for (std::size_t pos = 0; pos < all.size();) {
    std::size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    // Accepts CR LF line ends as well; a line left empty is skipped but still counted, so error
    // messages give the right line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;

    std::string_view fields[3];
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
      std::size_t space = line.find(' ', start);
      // Tested before storing, so a fourth field is refused rather than written past the array.
      // Each single space separates: "word 5 n" gives three fields, while two spaces in a row
      // produce an empty field, which is refused where the frequency is expected.
      if (count == 3) return std::unexpected(malformed(fmt::format("line {}: more than three fields", line_no)));
      fields[count++] = line.substr(start, space == std::string_view::npos ? space : space - start);
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    if (std::string_view why = check_word(fields[0]); !why.empty())
      return std::unexpected(malformed(fmt::format("line {}: {}", line_no, why)));
    std::uint64_t frequency = 0;
    if (count < 2 || !parse_frequency(fields[1], frequency))
      return std::unexpected(malformed(fmt::format("line {}: frequency missing or not below 2^48", line_no)));
    auto tag = tags.tag_number(count == 3 ? fields[2] : std::string_view());
    if (!tag) return std::unexpected(malformed(fmt::format("line {}: {}", line_no, tag.error().message())));
    // Entry indexes are 32-bit throughout the image and the ranges.
    if (listed.size() == std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(malformed("more than 2^32 - 1 words"));
    // Counts every line, including those a later line for the same word replaces: "a 5" and then
    // "a 7" leave one entry of frequency 7 but a total of 12.
    total += frequency;
    if (total >= kTotalLimit) return std::unexpected(malformed("total frequency not below 2^63"));
    listed.push_back(ListedWord{fields[0], frequency, *tag});
  }

  // Sort by word, a repeated word's lines in file order; keep each word's last line.
  std::stable_sort(listed.begin(), listed.end(), [](const ListedWord& a, const ListedWord& b) { return a.word < b.word; });
  std::size_t kept = 0;
  std::size_t word_bytes = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Equal words are neighbours now, in file order, so skipping all but the last keeps the latest
    // line. The compaction is in place: `kept` never passes `i`, so no unread element is
    // overwritten.
    if (i + 1 < listed.size() && listed[i].word == listed[i + 1].word) continue;
    word_bytes += listed[i].word.size();
    listed[kept++] = listed[i];
  }
  listed.resize(kept);
  std::string tag_bytes;
  for (const std::string& tag : tags.tags_) {
    // Each tag is written as a length byte followed by its bytes, in number order, so reading them
    // back in sequence restores the same numbers.
    tag_bytes.push_back(static_cast<char>(tag.size()));
    tag_bytes += tag;
  }

  const ImageLayout layout(kept, word_bytes, tag_bytes.size(), sizeof(Entry), sizeof(FirstRange));
  // The zero fill matters: a first-character slot that no word claims stays with begin equal to
  // end, which lookups take as an empty range.
  std::vector<std::uint64_t> image(layout.words, 0);
  auto* base = reinterpret_cast<unsigned char*>(image.data());
  const ImageHeader header{kImageMagic, kImageFormat, static_cast<std::uint32_t>(kept),
                           static_cast<std::uint32_t>(word_bytes), static_cast<std::uint32_t>(tag_bytes.size()), total};
  std::memcpy(base, &header, sizeof header);
  auto* entries = reinterpret_cast<Entry*>(base + layout.entries_at);
  auto* first = reinterpret_cast<FirstRange*>(base + layout.first_at);
  auto* next = reinterpret_cast<std::array<std::uint32_t, 2>*>(base + layout.next_at);
  char* words = reinterpret_cast<char*>(base + layout.words_at);
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < kept; ++i) {
    const ListedWord& w = listed[i];
    std::memcpy(words + offset, w.word.data(), w.word.size());
    entries[i] = Entry{w.frequency, offset, static_cast<std::uint16_t>(w.word.size()), w.tag};
    offset += static_cast<std::uint32_t>(w.word.size());
  }
  std::memcpy(base + layout.tags_at, tag_bytes.data(), tag_bytes.size());

  // The ranges of first characters and each entry's next two characters.
  for (std::uint32_t i = 0; i < kept;) {
    std::string_view word = listed[i].word;
    auto [cp, length] = tessera::core::decode_utf8(word, 0);
    // Sorting has put all words with the same first character side by side, so one forward scan
    // finds the whole range i..j, with j excluded.
    std::string_view head = word.substr(0, length);
    std::uint32_t j = i + 1;
    while (j < kept && listed[j].word.starts_with(head)) ++j;
    if (cp >= 0 && static_cast<std::uint32_t>(cp) < kFirstIndexSize)
      first[static_cast<std::uint32_t>(cp)] = FirstRange{i, j, static_cast<std::uint32_t>(length), 1};
    i = j;
  }
  for (std::size_t i = 0; i < kept; ++i) {
    std::string_view word = listed[i].word;
    std::size_t at = tessera::core::decode_utf8(word, 0).length;
    // Holds the second and third characters as code point plus one, with 0 where the word has
    // already ended. A shorter word thus sorts before its extensions here too, as it does in the
    // word order, and a real U+0000 stays distinct from the end.
    for (std::uint32_t& n : next[i]) {
      if (at < word.size()) {
        const auto [cp, length] = tessera::core::decode_utf8(word, at);
        n = 1 + static_cast<std::uint32_t>(cp);
        at += length;
      } else {
        n = 0;
      }
    }
  }
  return image;
}

// Makes a table whose spans refer to `image` without copying it; only the tags are copied. The
// image must outlive the table and its copies unless, as in parse, the table also holds ownership.
std::expected<WordTable, KvStoreError> WordTable::over_image(std::span<const std::uint64_t> image) {
  const auto* base = reinterpret_cast<const unsigned char*>(image.data());
  ImageHeader header;
  if (image.size_bytes() < sizeof header) return std::unexpected(malformed("word image shorter than its header"));
  std::memcpy(&header, base, sizeof header);
  if (header.magic != kImageMagic || header.format != kImageFormat)
    return std::unexpected(malformed("not a word image of this build"));
  const ImageLayout layout(header.entries, header.word_bytes, header.tag_bytes, sizeof(Entry), sizeof(FirstRange));
  // The counts fix the size exactly, so an image cut short or extended is refused before any span
  // is formed.
  if (layout.words != image.size()) return std::unexpected(malformed("word image of the wrong size for its counts"));

  WordTable table;
  table.entries_ = {reinterpret_cast<const Entry*>(base + layout.entries_at), header.entries};
  table.first_ = {reinterpret_cast<const FirstRange*>(base + layout.first_at), kFirstIndexSize};
  table.next_ = {reinterpret_cast<const std::array<std::uint32_t, 2>*>(base + layout.next_at), header.entries};
  table.words_ = {reinterpret_cast<const char*>(base + layout.words_at), header.word_bytes};
  table.total_ = header.total;
  const std::string_view tags(reinterpret_cast<const char*>(base + layout.tags_at), header.tag_bytes);
  table.tags_.clear();
  for (std::size_t at = 0; at < tags.size();) {
    const std::size_t length = static_cast<unsigned char>(tags[at]);
    // `at` is below the size here, so the subtraction cannot wrap. The second test keeps every tag
    // number within 8 bits.
    if (length > tags.size() - at - 1 || table.tags_.size() > std::numeric_limits<std::uint8_t>::max())
      return std::unexpected(malformed("word image with a malformed tag list"));
    table.tags_.emplace_back(tags.substr(at + 1, length));
    at += 1 + length;
  }
  // Number 0 must be the empty tag, since insert gives it to untagged words.
  if (table.tags_.empty() || !table.tags_[0].empty())
    return std::unexpected(malformed("word image with a malformed tag list"));
  return table;
}

// Returns the number of `tag`, appending it to the list if it is new. Numbers 0 to 255 fit the
// 8-bit field; 0 is taken by the empty tag, which leaves 255 for named ones.
std::expected<std::uint8_t, KvStoreError> WordTable::tag_number(std::string_view tag) {
  if (tag.size() > kMaxTagBytes) return std::unexpected(malformed("tag longer than 255 bytes"));
  for (std::size_t i = 0; i < tags_.size(); ++i)
    if (tags_[i] == tag) return static_cast<std::uint8_t>(i);
  if (tags_.size() > std::numeric_limits<std::uint8_t>::max())
    return std::unexpected(malformed("more than 255 distinct tags"));
  tags_.emplace_back(tag);
  return static_cast<std::uint8_t>(tags_.size() - 1);
}

// Narrows a range of words sharing a prefix to those that continue with `character`. Listed and
// added words are narrowed separately, each to a contiguous slice of its own sorted array, so a
// text can be followed character by character without searching from the start again. Ranges hold
// indexes, so an insert that adds a word makes earlier ones stale.
WordTable::Range WordTable::narrow(Range range, std::string_view character) const noexcept {
  Range out = narrow_listed(range, character);
  out.added_begin = out.added_end = range.added_begin;
  if (range.added_begin == range.added_end) return out;
  // The added words of the range all begin with its `depth` bytes.
  const std::size_t depth = range.depth;
  // Takes at most the character's length after the shared prefix. A word that ends at the prefix
  // yields an empty piece, which sorts first and so falls before `lo`.
  auto order = [&](const Added& a) { return std::string_view(a.word).substr(depth, character.size()).compare(character); };
  const Added* base = added_.data();
  const Added* lo = std::partition_point(base + range.added_begin, base + range.added_end,
                                         [&](const Added& a) { return order(a) < 0; });
  const Added* hi = std::partition_point(lo, base + range.added_end, [&](const Added& a) { return order(a) == 0; });
  out.added_begin = static_cast<std::uint32_t>(lo - base);
  out.added_end = static_cast<std::uint32_t>(hi - base);
  // Set here as well because both slices share one depth, whatever the listed side returned.
  out.depth = static_cast<std::uint32_t>(depth + character.size());
  return out;
}

WordTable::Range WordTable::narrow_listed(Range range, std::string_view character) const noexcept {
  // The whole list narrowed by its first character is a direct table read. A table without an
  // image has no such index and goes on to the general search.
  if (range.depth == 0 && range.begin == 0 && range.end == entries_.size() && !first_.empty()) {
    auto [cp, length] = tessera::core::decode_utf8(character, 0);
    if (cp >= 0 && static_cast<std::uint32_t>(cp) < kFirstIndexSize && length == character.size()) {
      const FirstRange& f = first_[static_cast<std::uint32_t>(cp)];
      // An unclaimed slot is all zero, so its depth would be 0; the character's own length is used
      // instead.
      return Range{f.begin, f.end, f.begin == f.end ? static_cast<std::uint32_t>(length) : f.depth, 1};
    }
  }
  // With one or two characters matched, the next one is looked up in the stored code points,
  // without touching the word bytes. After 文, looking for 件 (U+4EF6, 20214) searches column 0 for
  // 20215; the result has two characters, so the following call uses column 1. The chosen column
  // is sorted within the range because all its words agree on the characters before it.
  if (range.characters == 1 || range.characters == 2) {
    auto [cp, length] = tessera::core::decode_utf8(character, 0);
    if (cp >= 0 && length == character.size()) {
      const std::size_t d = range.characters - 1;
      const auto* next = next_.data();
      const auto [lo, hi] = std::ranges::equal_range(next + range.begin, next + range.end,
                                                     1 + static_cast<std::uint32_t>(cp), {},
                                                     [d](const std::array<std::uint32_t, 2>& n) { return n[d]; });
      return Range{static_cast<std::uint32_t>(lo - next), static_cast<std::uint32_t>(hi - next),
                   static_cast<std::uint32_t>(range.depth + length), range.characters + 1};
    }
  }
  // The general case: a fourth or later character, a first character outside the index, or an
  // argument that is not exactly one character.
  const std::size_t depth = range.depth;
  const auto* wanted = reinterpret_cast<const unsigned char*>(character.data());
  const auto* bytes = reinterpret_cast<const unsigned char*>(words_.data());
  // Sign of (the entry's bytes after the shared prefix, cut to the character's
  // length) against the character; a shorter entry sorts first. Hand-written:
  // the character has one to four bytes, too few for a library compare.
  auto order = [&](const Entry& e) {
    // Every entry in the range has at least `depth` bytes, so `left` cannot wrap. The bytes are
    // compared unsigned, as in the sort that ordered the entries.
    const unsigned char* next = bytes + e.offset + depth;
    const std::size_t left = e.length - depth;
    for (std::size_t j = 0; j < character.size(); ++j) {
      if (j == left) return -1;
      if (next[j] != wanted[j]) return next[j] < wanted[j] ? -1 : 1;
    }
    return 0;
  };
  const Entry* base = entries_.data();
  const Entry* lo = std::partition_point(base + range.begin, base + range.end, [&](const Entry& e) { return order(e) < 0; });
  // The matching entries are usually few: gallop from `lo` to bracket their end,
  // then bisect the bracket.
  const Entry* end = base + range.end;
  const Entry* hi = lo;
  if (lo < end && order(*lo) == 0) {
    const Entry* known = lo;  // the last entry seen to match
    std::size_t step = 1;
    const Entry* probe = lo + 1;
    // With `lo` at 10 and matches up to 17, the probes are 11, 13, 17 and 25. The one at 25 fails,
    // so only 18 to 24 remain to be bisected and `hi` becomes 18. Near the end of the range the
    // probe stops at `end`, which is not read.
    while (probe < end && order(*probe) == 0) {
      known = probe;
      step *= 2;
      probe = static_cast<std::size_t>(end - known) > step ? known + step : end;
    }
    hi = std::partition_point(known + 1, probe, [&](const Entry& e) { return order(e) == 0; });
  }
  // The stored columns can be used only while the number of matched characters is known. Once an
  // argument is not exactly one character the count stays unknown, and later calls compare bytes.
  const bool one_character = !character.empty() && tessera::core::decode_utf8(character, 0).length == character.size();
  const std::uint32_t characters =
      one_character && range.characters != kUnknownCharacters ? range.characters + 1 : kUnknownCharacters;
  return Range{static_cast<std::uint32_t>(lo - base), static_cast<std::uint32_t>(hi - base),
               static_cast<std::uint32_t>(depth + character.size()), characters};
}

std::uint32_t WordTable::lower_bound(std::string_view word) const noexcept {
  auto it = std::partition_point(entries_.begin(), entries_.end(), [&](const Entry& e) { return word_of(e) < word; });
  return static_cast<std::uint32_t>(it - entries_.begin());
}

std::uint32_t WordTable::added_lower_bound(std::string_view word) const noexcept {
  auto it = std::partition_point(added_.begin(), added_.end(), [&](const Added& a) { return a.word < word; });
  return static_cast<std::uint32_t>(it - added_.begin());
}

WordTable::Presence WordTable::find(std::string_view word, std::uint64_t& frequency) const noexcept {
  // Without this an empty word would count as a prefix of whatever entry comes first.
  if (word.empty()) return Presence::Absent;
  Presence presence = Presence::Absent;
  // If any listed word begins with `word`, the first of them stands at the lower bound, so one
  // entry settles both an exact match and a prefix. `frequency` is written only when the result is
  // Word.
  if (const std::uint32_t i = lower_bound(word); i < entries_.size()) {
    const std::string_view found = word_of(entries_[i]);
    if (found == word) {
      const auto changed = changed_.find(i);
      frequency = changed != changed_.end() ? changed->second.frequency : entries_[i].frequency;
      return Presence::Word;
    }
    if (found.starts_with(word)) presence = Presence::Prefix;
  }
  // Searched even after a listed prefix was found, because an added word may match exactly: with
  // 文件管理 listed and 文件 added, 文件 is a Word and not just a Prefix.
  if (const std::uint32_t i = added_lower_bound(word); i < added_.size()) {
    if (added_[i].word == word) {
      frequency = added_[i].frequency;
      return Presence::Word;
    }
    if (added_[i].word.starts_with(word)) presence = Presence::Prefix;
  }
  return presence;
}

// An unknown word and an untagged one both give an empty view. Other results point into the
// table's own tag list, which insert can extend, so they should not be kept across an insert.
std::string_view WordTable::tag(std::string_view word) const noexcept {
  if (const std::uint32_t i = lower_bound(word); i < entries_.size() && word_of(entries_[i]) == word) {
    const auto changed = changed_.find(i);
    return tags_[changed != changed_.end() ? changed->second.tag : entries_[i].tag];
  }
  if (const std::uint32_t i = added_lower_bound(word); i < added_.size() && added_[i].word == word)
    return tags_[added_[i].tag];
  return {};
}

std::expected<void, KvStoreError> WordTable::insert(std::string_view word, std::uint64_t frequency,
                                                    std::string_view tag) {
  if (std::string_view why = check_word(word); !why.empty()) return std::unexpected(malformed(std::string(why)));
  if (frequency >= kFrequencyLimit) return std::unexpected(malformed("frequency not below 2^48"));
  // The full frequency is added even when the word exists: changing a word from 5 to 7 raises the
  // total by 7, not 2. The limit is therefore tested the same way for updates and new words.
  if (total_ + frequency >= kTotalLimit) return std::unexpected(malformed("total frequency not below 2^63"));
  std::uint8_t tag_no = 0;
  if (!tag.empty()) {
    auto number = tag_number(tag);
    if (!number) return std::unexpected(number.error());
    tag_no = *number;
  }
  if (const std::uint32_t i = lower_bound(word); i < entries_.size() && word_of(entries_[i]) == word) {
    // The image is const, so the new values go into changed_ under the entry's index, which stays
    // valid because the listed entries never move. On a second update try_emplace leaves the
    // existing record alone, hence the assignment after it; an empty tag keeps the earlier one.
    auto [changed, fresh] = changed_.try_emplace(i, Changed{frequency, entries_[i].tag});
    changed->second.frequency = frequency;
    if (!tag.empty()) changed->second.tag = tag_no;
  } else if (const std::uint32_t j = added_lower_bound(word); j < added_.size() && added_[j].word == word) {
    added_[j].frequency = frequency;
    if (!tag.empty()) added_[j].tag = tag_no;
  } else {
    if (entries_.size() + added_.size() >= std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(malformed("more than 2^32 - 1 words"));
    // `j` is still the lower bound from the failed test above, so inserting there keeps added_
    // sorted for the binary searches.
    added_.insert(added_.begin() + j, Added{std::string(word), frequency, tag_no});
  }
  total_ += frequency;
  return {};
}

}  // namespace trovia::idx_store::tokenization
