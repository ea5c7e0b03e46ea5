#include "src/idx_store/tokenization/word_table.h"

#include <algorithm>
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
constexpr std::size_t kMaxWordBytes = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t kMaxTagBytes = 255;
constexpr std::uint64_t kFrequencyLimit = std::uint64_t{1} << 48;
constexpr std::uint64_t kTotalLimit = std::uint64_t{1} << 63;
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

std::string_view check_word(std::string_view word) {
  if (word.empty()) return "empty word";
  if (word.size() > kMaxWordBytes) return "word longer than 65535 bytes";
  if (!tessera::json::is_valid_utf8(word)) return "word is not UTF-8";
  return {};
}

}  // namespace

WordTable::WordTable() : tags_{std::string()}, first_(kFirstIndexSize) {}

std::expected<WordTable, KvStoreError> WordTable::load(const std::string& path) {
  std::optional<std::string> text = platform::read_file(path, kMaxFileBytes);
  if (!text) {
    std::string message = fmt::format("cannot read the dictionary {} (missing, unreadable or over 256 MiB)", path);
    return std::unexpected(KvStoreError(KvStoreErrorKind::IO, debug_quoted(message), message));
  }
  auto table = parse(std::move(*text));
  if (!table) {
    std::string message = fmt::format("dictionary {}: {}", path, table.error().message());
    return std::unexpected(malformed(std::move(message)));
  }
  return table;
}

std::expected<WordTable, KvStoreError> WordTable::parse(std::string text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(malformed("word list over 4 GiB"));
  WordTable table;
  table.text_ = std::move(text);
  const std::string_view all(table.text_);
  table.entries_.reserve(std::count(all.begin(), all.end(), '\n') + 1);

  std::size_t line_no = 0;
  for (std::size_t pos = 0; pos < all.size();) {
    std::size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    const std::size_t line_start = pos;
    std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;

    std::string_view fields[3];
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
      std::size_t space = line.find(' ', start);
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
    auto tag = table.tag_number(count == 3 ? fields[2] : std::string_view());
    if (!tag) return std::unexpected(malformed(fmt::format("line {}: {}", line_no, tag.error().message())));
    if (table.entries_.size() == std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(malformed("more than 2^32 - 1 words"));
    table.total_ += frequency;
    if (table.total_ >= kTotalLimit) return std::unexpected(malformed("total frequency not below 2^63"));
    table.entries_.push_back(Entry{frequency, static_cast<std::uint32_t>(line_start),
                                   static_cast<std::uint16_t>(fields[0].size()), *tag});
  }

  // Sort by word, a repeated word's lines in file order; keep each word's last line.
  auto& entries = table.entries_;
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    std::string_view wa = table.word_of(a), wb = table.word_of(b);
    int c = wa.compare(wb);
    return c != 0 ? c < 0 : a.offset < b.offset;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && table.word_of(entries[i]) == table.word_of(entries[i + 1])) continue;
    entries[kept++] = entries[i];
  }
  entries.resize(kept);
  entries.shrink_to_fit();
  table.build_indexes();
  return table;
}

std::expected<std::uint8_t, KvStoreError> WordTable::tag_number(std::string_view tag) {
  if (tag.size() > kMaxTagBytes) return std::unexpected(malformed("tag longer than 255 bytes"));
  for (std::size_t i = 0; i < tags_.size(); ++i)
    if (tags_[i] == tag) return static_cast<std::uint8_t>(i);
  if (tags_.size() > std::numeric_limits<std::uint8_t>::max())
    return std::unexpected(malformed("more than 255 distinct tags"));
  tags_.emplace_back(tag);
  return static_cast<std::uint8_t>(tags_.size() - 1);
}

void WordTable::build_indexes() {
  std::fill(first_.begin(), first_.end(), Range{});
  for (std::uint32_t i = 0; i < entries_.size();) {
    std::string_view word = word_of(entries_[i]);
    auto [cp, length] = tessera::core::decode_utf8(word, 0);
    std::string_view head = word.substr(0, length);
    std::uint32_t j = i + 1;
    while (j < entries_.size() && word_of(entries_[j]).starts_with(head)) ++j;
    if (cp >= 0 && static_cast<std::uint32_t>(cp) < kFirstIndexSize)
      first_[static_cast<std::uint32_t>(cp)] = Range{i, j, static_cast<std::uint32_t>(length), 1};
    i = j;
  }
  next_.resize(entries_.size());
  next_.shrink_to_fit();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::string_view word = word_of(entries_[i]);
    std::size_t at = tessera::core::decode_utf8(word, 0).length;
    for (std::uint32_t& next : next_[i]) {
      if (at < word.size()) {
        const auto [cp, length] = tessera::core::decode_utf8(word, at);
        next = 1 + static_cast<std::uint32_t>(cp);
        at += length;
      } else {
        next = 0;
      }
    }
  }
}

WordTable::Range WordTable::narrow(Range range, std::string_view character) const noexcept {
  if (range.depth == 0 && range.begin == 0 && range.end == entries_.size()) {
    auto [cp, length] = tessera::core::decode_utf8(character, 0);
    if (cp >= 0 && static_cast<std::uint32_t>(cp) < kFirstIndexSize && length == character.size())
      return first_[static_cast<std::uint32_t>(cp)];
  }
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
  const std::size_t depth = range.depth;
  const auto* wanted = reinterpret_cast<const unsigned char*>(character.data());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  // Sign of (the entry's bytes after the shared prefix, cut to the character's
  // length) against the character; a shorter entry sorts first. Hand-written:
  // the character has one to four bytes, too few for a library compare.
  auto order = [&](const Entry& e) {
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
    while (probe < end && order(*probe) == 0) {
      known = probe;
      step *= 2;
      probe = static_cast<std::size_t>(end - known) > step ? known + step : end;
    }
    hi = std::partition_point(known + 1, probe, [&](const Entry& e) { return order(e) == 0; });
  }
  const bool one_character = !character.empty() && tessera::core::decode_utf8(character, 0).length == character.size();
  const std::uint32_t characters =
      one_character && range.characters != kUnknownCharacters ? range.characters + 1 : kUnknownCharacters;
  return Range{static_cast<std::uint32_t>(lo - base), static_cast<std::uint32_t>(hi - base),
               static_cast<std::uint32_t>(depth + character.size()), characters};
}

std::uint32_t WordTable::lower_bound(std::string_view word) const noexcept {
  auto it = std::partition_point(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return word_of(e) < word; });
  return static_cast<std::uint32_t>(it - entries_.begin());
}

WordTable::Presence WordTable::find(std::string_view word, std::uint64_t& frequency) const noexcept {
  if (word.empty()) return Presence::Absent;
  std::uint32_t i = lower_bound(word);
  if (i == entries_.size()) return Presence::Absent;
  std::string_view found = word_of(entries_[i]);
  if (found == word) {
    frequency = entries_[i].frequency;
    return Presence::Word;
  }
  return found.starts_with(word) ? Presence::Prefix : Presence::Absent;
}

std::string_view WordTable::tag(std::string_view word) const noexcept {
  std::uint32_t i = lower_bound(word);
  if (i == entries_.size() || word_of(entries_[i]) != word) return {};
  return tags_[entries_[i].tag];
}

std::expected<void, KvStoreError> WordTable::insert(std::string_view word, std::uint64_t frequency,
                                                    std::string_view tag) {
  if (std::string_view why = check_word(word); !why.empty()) return std::unexpected(malformed(std::string(why)));
  if (frequency >= kFrequencyLimit) return std::unexpected(malformed("frequency not below 2^48"));
  if (total_ + frequency >= kTotalLimit) return std::unexpected(malformed("total frequency not below 2^63"));
  std::uint8_t tag_no = 0;
  if (!tag.empty()) {
    auto number = tag_number(tag);
    if (!number) return std::unexpected(number.error());
    tag_no = *number;
  }
  std::uint32_t i = lower_bound(word);
  if (i < entries_.size() && word_of(entries_[i]) == word) {
    entries_[i].frequency = frequency;
    if (!tag.empty()) entries_[i].tag = tag_no;
  } else {
    if (text_.size() + word.size() > std::numeric_limits<std::uint32_t>::max() ||
        entries_.size() == std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(malformed("word list over 4 GiB"));
    Entry entry{frequency, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint16_t>(word.size()), tag_no};
    text_.append(word);
    entries_.insert(entries_.begin() + i, entry);
    build_indexes();
  }
  total_ += frequency;
  return {};
}

}  // namespace trovia::idx_store::tokenization
