// Document: an ordered list of field values; a field may occur several times and
// the order of insertion is kept.
//
// Binary form: a VInt count of field values, then each field value's binary form
// (field_value.h) in order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"
#include "tessera/schema/field_value.h"

namespace tessera::schema {

class Document {
 public:
  Document() = default;
  explicit Document(std::vector<FieldValue> field_values) : field_values_(std::move(field_values)) {}

  // The first value makes room for a few: documents mostly hold several, and
  // growing one slot at a time would move every value three times.
  void add(Field field, Value value) {
    make_room();
    field_values_.emplace_back(field, std::move(value));
  }
  void add_text(Field field, std::string text) { add_made(field, [&] { return Value::str(std::move(text)); }); }
  void add_u64(Field field, std::uint64_t v) { add_made(field, [&] { return Value::u64(v); }); }
  void add_i64(Field field, std::int64_t v) { add_made(field, [&] { return Value::i64(v); }); }
  void add_f64(Field field, double v) { add_made(field, [&] { return Value::f64(v); }); }
  void add_date(Field field, DateTime v) { add_made(field, [&] { return Value::date(v); }); }
  void add_facet(Field field, Facet v) { add_made(field, [&] { return Value::facet(std::move(v)); }); }
  // A copy of the slice.
  void add_bytes(Field field, std::span<const std::uint8_t> bytes) {
    add_made(field, [&] { return Value::bytes(bytes); });
  }
  void add_pre_tokenized_text(Field field, tokenizer::PreTokenizedString v) {
    add_made(field, [&] { return Value::pre_tok_str(std::move(v)); });
  }
  void add_json_object(Field field, json::Value object) {
    add_made(field, [&] { return Value::json_object(std::move(object)); });
  }

  std::size_t len() const noexcept { return field_values_.size(); }
  bool is_empty() const noexcept { return field_values_.empty(); }
  const std::vector<FieldValue>& field_values() const noexcept { return field_values_; }
  std::vector<FieldValue>& field_values() noexcept { return field_values_; }

  // The first value of the field, or nullptr.
  const Value* get_first(Field field) const noexcept;
  // Every value of the field, in insertion order.
  std::vector<const Value*> get_all(Field field) const;

  // Appends the binary form; on failure `out` is left as it was.
  IoResult<void> serialize(std::vector<std::uint8_t>& out) const;
  // Reads a document from the front of `cursor`, which advances past it; stops at
  // the first field value that fails.
  static IoResult<Document> deserialize(std::span<const std::uint8_t>& cursor);
  static IoResult<Document> deserialize(common::OwnedBytes& bytes);

  // Document { field_values: [FieldValue { .. }, ..] }
  void debug_to(std::string& out) const;

  friend bool operator==(const Document&, const Document&) = default;

 private:
  // Converts to the value `make` returns; a field value initialised from it
  // holds that value as made, where a Value argument would be moved in.
  template <typename Make>
  struct MadeValue {
    Make& make;
    operator Value() const { return make(); }
  };

  void make_room() {
    if (field_values_.capacity() == 0) field_values_.reserve(8);
  }
  // Appends the value `make` returns, built in its slot.
  template <typename Make>
  void add_made(Field field, Make&& make) {
    make_room();
    field_values_.emplace_back(field, MadeValue<Make>{make});
  }

  std::vector<FieldValue> field_values_;
};

}  // namespace tessera::schema
