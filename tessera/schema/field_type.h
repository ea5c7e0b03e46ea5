// The kinds of field and the option records that decide, per field, whether its
// values are indexed (and what the postings record), stored, measured by field
// norms and kept in a fast column. The records are plain values: the schema's
// JSON form reads and writes their members directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessera::schema {

// What the postings of an indexed text or json_object field record, in
// increasing order of detail.
enum class IndexRecordOption : std::uint8_t {
  Basic,     // the documents that contain the term
  Freq,      // also how often it occurs in each
  Position,  // also where it occurs
};
// "basic", "freq", "position"
std::string_view json_name(IndexRecordOption option) noexcept;
constexpr bool has_freq(IndexRecordOption o) noexcept { return o != IndexRecordOption::Basic; }
constexpr bool has_positions(IndexRecordOption o) noexcept { return o == IndexRecordOption::Position; }

// How many values a document has in a fast column.
enum class Cardinality : std::uint8_t { SingleValue, MultiValues };
// "single", "multi"
std::string_view json_name(Cardinality cardinality) noexcept;
// "SingleValue", "MultiValues"
std::string_view debug_name(Cardinality cardinality) noexcept;

struct TextFieldIndexing {
  IndexRecordOption record = IndexRecordOption::Basic;
  bool fieldnorms = true;
  std::string tokenizer = "default";  // a name of the tokenizer registry

  friend bool operator==(const TextFieldIndexing&, const TextFieldIndexing&) = default;
};

struct TextOptions {
  std::optional<TextFieldIndexing> indexing;  // absent: not indexed
  bool stored = false;

  friend bool operator==(const TextOptions&, const TextOptions&) = default;
};

// For u64, i64, f64 and date fields.
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;  // only with indexed
  std::optional<Cardinality> fast;  // absent: no fast column
  bool stored = false;

  friend bool operator==(const NumericOptions&, const NumericOptions&) = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;  // one byte string per document in a fast column
  bool stored = false;

  friend bool operator==(const BytesOptions&, const BytesOptions&) = default;
};

struct FacetOptions {
  bool stored = false;

  friend bool operator==(const FacetOptions&, const FacetOptions&) = default;
};

struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;  // governs the text inside; absent: not indexed

  friend bool operator==(const JsonObjectOptions&, const JsonObjectOptions&) = default;
};

// The eight kinds, numbered as they are listed wherever the kinds are listed.
enum class Type : std::uint8_t { Text = 0, U64 = 1, I64 = 2, F64 = 3, Date = 4, Facet = 5, Bytes = 6, JsonObject = 7 };
inline constexpr std::size_t kNumTypes = 8;
// "text", "u64", "i64", "f64", "date", "facet", "bytes", "json_object"
std::string_view json_name(Type type) noexcept;

// A kind together with its options record.
class FieldType {
 public:
  static FieldType text(TextOptions o) { return FieldType(Storage(std::in_place_index<0>, std::move(o))); }
  static FieldType u64(NumericOptions o) { return FieldType(Storage(std::in_place_index<1>, o)); }
  static FieldType i64(NumericOptions o) { return FieldType(Storage(std::in_place_index<2>, o)); }
  static FieldType f64(NumericOptions o) { return FieldType(Storage(std::in_place_index<3>, o)); }
  static FieldType date(NumericOptions o) { return FieldType(Storage(std::in_place_index<4>, o)); }
  static FieldType facet(FacetOptions o) { return FieldType(Storage(std::in_place_index<5>, o)); }
  static FieldType bytes(BytesOptions o) { return FieldType(Storage(std::in_place_index<6>, o)); }
  static FieldType json_object(JsonObjectOptions o) { return FieldType(Storage(std::in_place_index<7>, std::move(o))); }
  // A numeric kind (U64, I64, F64 or Date) with its options.
  static FieldType numeric(Type type, NumericOptions o);

  Type type() const noexcept { return static_cast<Type>(options_.index()); }

  // The options record of the kind; nullptr for the other kinds.
  const TextOptions* text_options() const noexcept { return std::get_if<0>(&options_); }
  const NumericOptions* numeric_options() const noexcept;
  const FacetOptions* facet_options() const noexcept { return std::get_if<5>(&options_); }
  const BytesOptions* bytes_options() const noexcept { return std::get_if<6>(&options_); }
  const JsonObjectOptions* json_object_options() const noexcept { return std::get_if<7>(&options_); }

  friend bool operator==(const FieldType&, const FieldType&) = default;

 private:
  using Storage = std::variant<TextOptions, NumericOptions, NumericOptions, NumericOptions, NumericOptions,
                               FacetOptions, BytesOptions, JsonObjectOptions>;
  explicit FieldType(Storage s) : options_(std::move(s)) {}
  Storage options_;
};

}  // namespace tessera::schema
