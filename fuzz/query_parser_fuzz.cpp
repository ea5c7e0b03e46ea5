// The query parser over a schema with a field of each kind: any text parses to a
// query or to an error, and a parsed query's debug form can be rendered.
#include "fuzz/fuzz_input.h"
#include "tessera/query/query_parser.h"
#include "tessera/schema/schema.h"
#include "tessera/tokenizer/tokenizer_manager.h"

namespace {

using namespace tessera;

const query::QueryParser& parser() {
  static const query::QueryParser parser = [] {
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
        "json", FieldType::json_object(JsonObjectOptions{
                    false, TextFieldIndexing{IndexRecordOption::Position, true, "default"}})));
    query::QueryParser p(std::move(b).finish(), {Field(0), Field(1)}, tokenizer::TokenizerManager::with_default_analyzers());
    p.set_field_boost(Field(0), 2.0f);
    return p;
  }();
  return parser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tessera::fuzz::FuzzInput in(data, size);
  if (auto query = parser().parse(in.rest_text())) (void)(*query)->debug();
  return 0;
}
