/*
 * Turns JSON objects into terms made of a key path, a type code and a value, and later replays the
 * recorded terms into a sink. A recursive walk keeps the current path in one shared term buffer,
 * writes each leaf behind it and hands the result to the postings writer. Text goes there as a
 * token stream, while numbers, booleans and date-times go as whole terms. Replay has only the term
 * bytes to go by, so it finds the type code behind the path again and picks the recorder from it.
 */
#include "tessera/postings/json_postings_writer.h"

#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "tessera/json/utf8.h"
#include "tessera/postings/postings_writer_impl.h"

namespace tessera::postings {

namespace {

// R records the text tokens. Terms of both recorders come out of the same sorted list at replay,
// so the type code in the key must agree with the recorder used: a string-typed term recorded
// through record_hashed_term would be read back with the wrong one.
template <typename R>
class JsonPostingsWriter final : public PostingsWriter {
 public:
  // Whole values always use the DocIdRecorder.
  Result<TermInsertionId> record_hashed_term(std::uint32_t doc, std::uint32_t position, std::span<const std::uint8_t> term,
                                             std::uint32_t hash, IndexingContext& ctx) override {
    auto id = detail::record_occurrence<DocIdRecorder>(ctx, term, hash, doc, position);
    if (!id) return std::unexpected(detail::table_error(id.error(), term.size()));
    num_values_ += 1;
    return *id;
  }

  IoResult<void> serialize_into(std::span<const TermHashMapEntry> sorted_terms, const DocIdMapping* mapping,
                                const IndexingContext& ctx, PostingsSink& sink) const override {
    // One set of buffers serves all terms of the call.
    ReplayBuffers buffers;
    for (std::size_t i = 0; i < sorted_terms.size(); ++i) {
      const TermHashMapEntry& entry = sorted_terms[i];
      // subspan below is undefined when the key is shorter than the header.
      if (entry.key.size() < schema::TERM_HEADER_LEN) core::abort_with("postings writer: a term shorter than 5 bytes");
      detail::prefetch_replay<R>(sorted_terms, i, ctx);
      const auto inner = json_term_inner_type(entry.key.subspan(schema::TERM_HEADER_LEN));
      // A key whose path or type code cannot be read is skipped, and the replay goes on with the
      // next term.
      if (!inner) continue;
      IoResult<void> r = *inner == schema::TermType::Str
                             ? detail::replay_term<R>(entry, 0, false, mapping, ctx, sink, buffers)
                             : detail::replay_term<DocIdRecorder>(entry, 0, true, mapping, ctx, sink, buffers);
      if (!r) return r;
    }
    return {};
  }

  Result<void> index_token_stream(std::uint32_t doc, tokenizer::TokenStream& stream, schema::Term& term_buffer,
                                  IndexingContext& ctx, IndexingPosition& position) override {
    return detail::index_tokens<R>(stream, term_buffer, position, num_text_tokens_, ctx, doc, batch_);
  }

  std::uint64_t total_num_tokens() const override { return num_text_tokens_ + num_values_; }

 private:
  std::uint64_t num_text_tokens_ = 0;
  std::uint64_t num_values_ = 0;
  detail::TokenBatch batch_;
};

// ---------------------------------------------------------------------------
// RFC 3339

// Reads exactly `n` decimal digits at text[pos...].
bool read_digits(std::string_view text, std::size_t pos, std::size_t n, int& out) noexcept {
  // On failure out is left untouched, so callers must not use it unless true is returned.
  if (pos + n > text.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

bool is_leap_year(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must lie in 1..12, as it indexes DAYS; parse_rfc3339 tests the month before it calls this.
int days_in_month(int y, int m) noexcept {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : DAYS[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before.
  y -= m <= 2;
  // Rounds down for negative years too: y = -1 gives era -1 and year 399 of that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. The months from March on repeat 31, 30, 31, 30, 31, which is 153 days per
  // five months; April gives (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and
  // doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// ---------------------------------------------------------------------------
// Walking a JSON object

using PositionsPerPath = std::unordered_map<std::uint32_t, IndexingPosition>;

// The state of one walk, held by reference. writer and term work on the same buffer, so a term
// must be recorded before the next leaf or key changes it.
struct JsonWalk {
  std::uint32_t doc;
  tokenizer::Analyzer& analyzer;
  schema::JsonTermWriter& writer;
  schema::Term& term;
  PostingsWriter& postings_writer;
  IndexingContext& ctx;
  PositionsPerPath& positions;

  Result<void> record() {
    auto id = postings_writer.record_term(doc, 0, term.as_slice(), ctx);
    if (!id) return std::unexpected(std::move(id.error()));
    return {};
  }

  Result<void> index_object(const json::Value::Object& members) {
    for (const json::Member& member : members) {
      writer.push_path_segment(member.key);
      auto r = index_value(member.value);
      // Popped before the result is looked at, so that the path is balanced on failure as well.
      writer.pop_path_segment();
      if (!r) return r;
    }
    return {};
  }

  // Leaves do not clean up after themselves: elements of an array follow each other at one path,
  // so each set call has to replace the value the last leaf left there.
  Result<void> index_value(const json::Value& value) {
    switch (value.kind()) {
      case json::Kind::Null:
        return {};
      case json::Kind::Bool:
        writer.set_u64(value.as_bool() ? 1 : 0);
        return record();
      case json::Kind::U64:
        writer.set_u64(value.as_u64());
        return record();
      case json::Kind::I64:
        writer.set_i64(value.as_i64());
        return record();
      case json::Kind::F64:
        writer.set_f64(value.as_f64());
        return record();
      case json::Kind::String: {
        const std::string& text = value.str();
        // Tried before tokenizing: a full date-time becomes a single date term and yields no
        // tokens, whereas "2020-01-01" alone is indexed as text.
        if (const auto date = parse_rfc3339(text)) {
          writer.set_date(*date);
          return record();
        }
        writer.set_str();
        // The buffer holds just the path and the string type here, before any token is added, so
        // the hash stands for the path. Texts at the same path, in an array or in later values of
        // the document, thus continue one position count.
        IndexingPosition& position = positions[murmurhash2(term.as_slice())];
        tokenizer::TokenStream& stream = analyzer.reuse_token_stream(text);
        return postings_writer.index_token_stream(doc, stream, term, ctx, position);
      }
      case json::Kind::Array:
        for (const json::Value& item : value.items())
          if (auto r = index_value(item); !r) return r;
        return {};
      case json::Kind::Object:
        return index_object(value.members());
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<PostingsWriter> make_json_postings_writer(schema::RecorderKind text_recorder) {
  switch (text_recorder) {
    case schema::RecorderKind::DocIds:
      return std::make_unique<JsonPostingsWriter<DocIdRecorder>>();
    case schema::RecorderKind::TermFrequency:
      return std::make_unique<JsonPostingsWriter<TermFrequencyRecorder>>();
    case schema::RecorderKind::TermFrequencyAndPosition:
      return std::make_unique<JsonPostingsWriter<PositionRecorder>>();
  }
  core::abort_with("unknown recorder kind");
}

std::optional<schema::TermType> json_term_inner_type(std::span<const std::uint8_t> term_value) noexcept {
  if (term_value.empty()) return std::nullopt;
  // The first end byte is the one that counts, since the inner value may contain the same byte.
  const auto* end_of_path =
      static_cast<const std::uint8_t*>(std::memchr(term_value.data(), schema::JSON_END_OF_PATH, term_value.size()));
  if (end_of_path == nullptr) return std::nullopt;
  const auto path_len = static_cast<std::size_t>(end_of_path - term_value.data());
  const std::string_view path(reinterpret_cast<const char*>(term_value.data()), path_len);
  if (!json::is_valid_utf8(path)) return std::nullopt;
  // The type code needs a byte of its own: with a path of 1 byte it sits at index 2, so at least 3
  // bytes are required.
  if (path_len + 1 >= term_value.size()) return std::nullopt;
  return schema::term_type_from_code(term_value[path_len + 1]);
}

std::optional<schema::DateTime> parse_rfc3339(std::string_view s) noexcept {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  int year, month, day, hour, minute, second;
  // The size test comes before any direct index. 20 is the 19 characters up to the seconds plus at
  // least a "Z", which covers every fixed position read below.
  if (!read_digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !read_digits(s, 5, 2, month) || s[7] != '-' ||
      !read_digits(s, 8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!read_digits(s, 11, 2, hour) || s[13] != ':' || !read_digits(s, 14, 2, minute) || s[16] != ':' ||
      !read_digits(s, 17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // The worth of the next digit in nanoseconds: ".25" adds 200000000 and then 50000000.
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;  // digits past the ninth are read and dropped
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset_secs = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    // Each index is checked before use, as the text may end anywhere within the offset.
    if (!read_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !read_digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 01:00:00+01:00
    // is 00:00:00 UTC.
    offset_secs = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Trailing characters make the whole string ordinary text.
  if (pos != s.size()) return std::nullopt;
  // A leap second is held by the second before it.
  if (second == 60) second = 59;
  const std::int64_t secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                            hour * 3600 + minute * 60 + second - offset_secs;
  // Nanoseconds since 1970 fit in 64 bits for about 292 years either side;
  // further out only the whole seconds are kept (all that a term holds).
  constexpr std::int64_t NANOS_RANGE_SECS = 9'000'000'000;
  // At this bound the product stays below 9.0e18, under the 64-bit limit of about 9.22e18, with
  // room for the fraction.
  if (secs > -NANOS_RANGE_SECS && secs < NANOS_RANGE_SECS)
    return schema::DateTime::from_timestamp_nanos(secs * 1'000'000'000 + nanos);
  return schema::DateTime::from_timestamp_secs(secs);
}

Result<void> index_json_value(std::uint32_t doc, const schema::Value& value, const schema::FieldEntry& entry,
                              tokenizer::Analyzer& analyzer, schema::Term& term_buffer,
                              PostingsWriter& postings_writer, IndexingContext& ctx) {
  const schema::Value* values[] = {&value};
  return index_json_values(doc, values, entry, analyzer, term_buffer, postings_writer, ctx);
}

Result<void> index_json_values(std::uint32_t doc, std::span<const schema::Value* const> values,
                               const schema::FieldEntry& entry, tokenizer::Analyzer& analyzer,
                               schema::Term& term_buffer, PostingsWriter& postings_writer, IndexingContext& ctx) {
  // The field number is read from the buffer's header on the next line.
  if (term_buffer.size() < schema::TERM_HEADER_LEN) core::abort_with("index_json_value: a term buffer without its field");
  schema::JsonTermWriter writer(term_buffer.field(), term_buffer);
  // Lives for the whole call, so all values passed together share their position counts; a new
  // call starts afresh.
  PositionsPerPath positions;
  JsonWalk walk{doc, analyzer, writer, term_buffer, postings_writer, ctx, positions};
  for (const schema::Value* value : values) {
    const json::Value* object = value->as_json_object();
    if (object == nullptr || !object->is_object())
      return std::unexpected(TesseraError::schema_error(
          fmt::format("Expected a {} for field {}", schema::term_type_name(schema::TermType::Json), entry.name)));
    if (auto r = walk.index_object(object->members()); !r) return r;
  }
  return {};
}

}  // namespace tessera::postings
