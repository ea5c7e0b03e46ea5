// The schema the query parser is tried on: a field of every kind, text fields
// at each record option, a text field that is stored only, and one naming a
// tokenizer that is not registered. Shared by the parser's tests and its fuzz
// target.
#pragma once

#include <optional>
#include <utility>

#include "tessera/schema/schema.h"

namespace tessera::query {

inline constexpr schema::Field kName{0}, kContent{1}, kExt{2}, kSize{3}, kDelta{4}, kRatio{5}, kDate{6}, kCat{7},
    kBlob{8}, kJson{9}, kFreqText{10}, kUnindexed{11}, kBadTok{12};

inline schema::Schema parser_schema() {
  using namespace schema;
  const auto text = [](IndexRecordOption record, const char* tokenizer) {
    return TextOptions{TextFieldIndexing{record, true, tokenizer}, true};
  };
  const NumericOptions numeric{true, false, std::nullopt, false};
  SchemaBuilder b;
  (void)b.append_text_field("name", text(IndexRecordOption::Position, "default"));
  (void)b.append_text_field("content", text(IndexRecordOption::Position, "default"));
  (void)b.append_text_field("ext", text(IndexRecordOption::Basic, "raw"));
  b.append_field(FieldEntry::new_unchecked("size", FieldType::u64(numeric)));
  b.append_field(FieldEntry::new_unchecked("delta", FieldType::i64(numeric)));
  b.append_field(FieldEntry::new_unchecked("ratio", FieldType::f64(numeric)));
  b.append_field(FieldEntry::new_unchecked("date", FieldType::date(numeric)));
  b.append_field(FieldEntry::new_unchecked("cat", FieldType::facet(FacetOptions{})));
  b.append_field(FieldEntry::new_unchecked("blob", FieldType::bytes(BytesOptions{true, false, false, false})));
  b.append_field(FieldEntry::new_unchecked(
      "json", FieldType::json_object(JsonObjectOptions{false, TextFieldIndexing{IndexRecordOption::Position, true,
                                                                                 "default"}})));
  (void)b.append_text_field("freqtext", text(IndexRecordOption::Freq, "default"));
  (void)b.append_text_field("unindexed", TextOptions{std::nullopt, true});
  (void)b.append_text_field("badtok", text(IndexRecordOption::Position, "nope"));
  return std::move(b).finish();
}

}  // namespace tessera::query
