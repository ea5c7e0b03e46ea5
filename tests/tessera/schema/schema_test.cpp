/*
 * Builds schemas through SchemaBuilder and checks name lookup, the properties derived from field
 * options, and the postings writer chosen for each kind of field. Fields are numbered from 0 in
 * the order they are appended, so a schema's layout depends on the order of the builder calls.
 * finish() then turns the builder into a Schema whose copies share their parts. Names are checked
 * when an entry is made, while a field number the schema does not have ends the process.
 */
#include <gtest/gtest.h>

#include "tessera/core/debug_fmt.h"
#include "tessera/schema/postings_writer_choice.h"
#include "tessera/schema/schema.h"

namespace tessera::schema {
namespace {

TextOptions text_positions(bool stored) {
  return {TextFieldIndexing{IndexRecordOption::Position, true, "default"}, stored};
}

// The program's file index, as its index store declares it.
Schema file_index_schema() {
  // Later tests refer to these fields by number, so inserting or moving a field here changes what
  // Field(1) or Field(4) means there. Each append checks the number it was given.
  SchemaBuilder b;
  EXPECT_EQ(b.append_text_field("name", text_positions(true)).value(), Field(0));
  BytesOptions path{.indexed = true, .fieldnorms = true, .fast = false, .stored = true};
  EXPECT_EQ(b.append_field(FieldEntry::bytes_entry("path", path).value()), Field(1));
  // Differs from path in one point only: the value is searchable but not stored.
  BytesOptions is_dir = path;
  is_dir.stored = false;
  EXPECT_EQ(b.append_field(FieldEntry::bytes_entry("is_dir", is_dir).value()), Field(2));
  EXPECT_EQ(b.append_text_field("ext", text_positions(true)).value(), Field(3));
  EXPECT_EQ(b.append_text_field("content", text_positions(false)).value(), Field(4));
  EXPECT_EQ(b.append_text_field("raw_content", text_positions(true)).value(), Field(5));
  // finish() is called on an rvalue because it uses up the builder, which should not be used
  // afterwards.
  return std::move(b).finish();
}

TEST(Schema, EmptyBuilderGivesAnEmptySchema) {
  Schema s = SchemaBuilder().finish();
  EXPECT_TRUE(s.entries().empty());
  EXPECT_EQ(s.field_by_name("name"), std::nullopt);
  EXPECT_EQ(s.field_by_name(""), std::nullopt);
}

// A repeated name is not refused. Both entries stay reachable by number, but a lookup by name
// finds only the newer one, and the set of names lists it once.
TEST(Schema, RepeatedNameMapsToTheNewestField) {
  SchemaBuilder b;
  EXPECT_EQ(b.append_text_field("name", {}).value(), Field(0));
  EXPECT_EQ(b.append_text_field("name", text_positions(true)).value(), Field(1));
  Schema s = std::move(b).finish();
  EXPECT_EQ(s.field_by_name("name"), Field(1));
  auto entries = s.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, Field(0));
  EXPECT_EQ(entries[1].first, Field(1));
  EXPECT_EQ(entries[0].second->name, "name");
  EXPECT_FALSE(entries[0].second->is_indexed());
  EXPECT_TRUE(entries[1].second->is_indexed());
  EXPECT_EQ(field_name_set(s), std::vector<std::string>{"name"});
}

TEST(Schema, FieldNameRule) {
  // A name must not be empty or begin with a dash. A dash further on, a leading digit, spaces,
  // dots and non-ASCII letters are fine.
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {{"", false}, {"-x", false}, {"-", false}, {"a-", true}, {"a-b", true},
               {"9.x y", true}, {"\xC3\xA9", true}, {"Name", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_field_name(c.name), c.valid) << c.name;
    SchemaBuilder b;
    // The rule is tested through both ways of making a field, so neither can accept a name that
    // the other refuses.
    auto text = b.append_text_field(c.name, {});
    auto bytes = FieldEntry::bytes_entry(c.name, {});
    EXPECT_EQ(text.has_value(), c.valid) << c.name;
    EXPECT_EQ(bytes.has_value(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(text.error().kind(), TesseraError::Kind::InvalidArgument);
      EXPECT_EQ(bytes.error().kind(), TesseraError::Kind::InvalidArgument);
      // The refused name left the builder as it was.
      EXPECT_EQ(b.append_text_field("ok", {}).value(), Field(0));
    }
  }
}

TEST(Schema, NamesAreCaseSensitive) {
  Schema s = file_index_schema();
  EXPECT_EQ(s.field_by_name("name"), Field(0));
  EXPECT_EQ(s.field_by_name("NAME"), std::nullopt);
  EXPECT_EQ(s.field_by_name("Name"), std::nullopt);
}

TEST(Schema, FileIndexFieldsAndTheirProperties) {
  Schema s = file_index_schema();
  struct Row {
    std::string name;
    // The number is part of the check: name lookup and entry_of must agree on it.
    std::uint32_t number;
    bool indexed, positions, fieldnorms, stored;
  } rows[] = {
      {"name", 0, true, true, true, true},     {"path", 1, true, false, true, true},
      {"is_dir", 2, true, false, true, false}, {"ext", 3, true, true, true, true},
      {"content", 4, true, true, true, false}, {"raw_content", 5, true, true, true, true},
  };
  for (const auto& r : rows) {
    ASSERT_EQ(s.field_by_name(r.name), Field(r.number)) << r.name;
    const FieldEntry& e = s.entry_of(Field(r.number));
    EXPECT_EQ(e.name, r.name);
    EXPECT_EQ(e.is_indexed(), r.indexed) << r.name;
    // The bytes fields path and is_dir are indexed but have no positions, so they record document
    // ids only, as the Basic option below confirms.
    EXPECT_EQ(e.has_positions(), r.positions) << r.name;
    EXPECT_EQ(e.has_fieldnorms(), r.fieldnorms) << r.name;
    EXPECT_EQ(e.is_stored(), r.stored) << r.name;
    EXPECT_FALSE(e.is_fast()) << r.name;
  }
  EXPECT_EQ(s.entry_of(Field(1)).index_record_option(), IndexRecordOption::Basic);
  EXPECT_EQ(s.entry_of(Field(4)).text_indexing()->tokenizer, "default");
  EXPECT_EQ(field_name_set(s),
            (std::vector<std::string>{"content", "ext", "is_dir", "name", "path", "raw_content"}));
}

TEST(Schema, DerivedPropertiesOfEveryKind) {
  const TextFieldIndexing positions{IndexRecordOption::Position, true, "default"};
  const TextFieldIndexing freqs{IndexRecordOption::Freq, false, "raw"};
  const NumericOptions indexed_fast{.indexed = true, .fieldnorms = true, .fast = Cardinality::SingleValue, .stored = false};
  const NumericOptions plain{.indexed = false, .fieldnorms = true, .fast = std::nullopt, .stored = true};
  // The options passed in, then what must follow from them. An empty `record` also means not
  // indexed, so that property has no column of its own.
  struct Row {
    const char* what;
    FieldType type;
    std::optional<IndexRecordOption> record;
    bool fieldnorms;
    std::optional<Cardinality> fast;
    bool stored;
    PostingsWriterChoice writer;
  } rows[] = {
      {"text unindexed", FieldType::text({std::nullopt, true}), std::nullopt, false, std::nullopt, true,
       {PostingsWriterKind::Plain, RecorderKind::DocIds}},
      {"text freq, no norms", FieldType::text({freqs, false}), IndexRecordOption::Freq, false, std::nullopt, false,
       {PostingsWriterKind::Plain, RecorderKind::TermFrequency}},
      {"text basic", FieldType::text({TextFieldIndexing{IndexRecordOption::Basic, true, "x"}, false}),
       IndexRecordOption::Basic, true, std::nullopt, false, {PostingsWriterKind::Plain, RecorderKind::DocIds}},
      {"text position", FieldType::text({positions, false}), IndexRecordOption::Position, true, std::nullopt, false,
       {PostingsWriterKind::Plain, RecorderKind::TermFrequencyAndPosition}},
      {"u64 indexed fast", FieldType::u64(indexed_fast), IndexRecordOption::Basic, true, Cardinality::SingleValue,
       false, {PostingsWriterKind::Plain, RecorderKind::DocIds}},
      // Field norms count only together with indexed.
      {"i64 not indexed", FieldType::i64(plain), std::nullopt, false, std::nullopt, true,
       {PostingsWriterKind::Plain, RecorderKind::DocIds}},
      {"f64 multi", FieldType::f64({.indexed = true, .fast = Cardinality::MultiValues}), IndexRecordOption::Basic,
       false, Cardinality::MultiValues, false, {PostingsWriterKind::Plain, RecorderKind::DocIds}},
      {"date", FieldType::date({.indexed = false, .fieldnorms = false, .fast = std::nullopt, .stored = true}), std::nullopt, false, std::nullopt, true,
       {PostingsWriterKind::Plain, RecorderKind::DocIds}},
      {"facet", FieldType::facet({.stored = false}), IndexRecordOption::Basic, false, Cardinality::MultiValues, false,
       {PostingsWriterKind::Plain, RecorderKind::DocIds}},
      {"bytes fast", FieldType::bytes({.indexed = false, .fieldnorms = true, .fast = true}), std::nullopt, false,
       Cardinality::SingleValue, false, {PostingsWriterKind::Plain, RecorderKind::DocIds}},
      {"json position", FieldType::json_object({true, positions}), IndexRecordOption::Position, false, std::nullopt,
       true, {PostingsWriterKind::Json, RecorderKind::TermFrequencyAndPosition}},
      {"json unindexed", FieldType::json_object({false, std::nullopt}), std::nullopt, false, std::nullopt, false,
       {PostingsWriterKind::Json, RecorderKind::DocIds}},
  };
  for (const auto& r : rows) {
    const FieldEntry e = FieldEntry::new_unchecked("f", r.type);
    EXPECT_EQ(e.index_record_option(), r.record) << r.what;
    // Being indexed and having a record option must agree, since either may be used to decide
    // whether a field has postings.
    EXPECT_EQ(e.is_indexed(), r.record.has_value()) << r.what;
    EXPECT_EQ(e.has_fieldnorms(), r.fieldnorms) << r.what;
    EXPECT_EQ(e.fast_cardinality(), r.fast) << r.what;
    EXPECT_EQ(e.is_stored(), r.stored) << r.what;
    EXPECT_EQ(postings_writer_for_field(e), r.writer) << r.what;
  }
}

TEST(Schema, CopiesShareTheParts) {
  Schema a = file_index_schema();
  Schema b = a;
  // Equal addresses prove that the copy refers to the same entry, so copying a schema does not
  // duplicate its fields.
  EXPECT_EQ(&a.entry_of(Field(2)), &b.entry_of(Field(2)));
  EXPECT_EQ(a, b);
  // A schema built separately has its own entries, so equality here has to come from comparing
  // contents.
  EXPECT_EQ(a, file_index_schema());
  EXPECT_FALSE(a == SchemaBuilder().finish());
}

TEST(SchemaDeathTest, EntryOfAFieldOfAnotherSchemaStops) {
  Schema s = file_index_schema();
  // The schema has fields 0 to 5, which makes 6 the first number out of range. The parentheses are
  // escaped because the expected text is a regular expression.
  EXPECT_DEATH((void)s.entry_of(Field(6)), "Field\\(6\\)");
}

TEST(Schema, DiagnosticAndJsonNames) {
  EXPECT_EQ(core::to_debug_string(Field(3)), "Field(3)");
  EXPECT_EQ(debug_name(Cardinality::SingleValue), "SingleValue");
  EXPECT_EQ(debug_name(Cardinality::MultiValues), "MultiValues");
  EXPECT_EQ(json_name(Cardinality::MultiValues), "multi");
  EXPECT_EQ(json_name(IndexRecordOption::Freq), "freq");
  // The position in this list is the numeric value of Type, so the order must match the enum, and
  // a new type needs a name here or the loop would read past the end.
  const char* names[] = {"text", "u64", "i64", "f64", "date", "facet", "bytes", "json_object"};
  for (std::size_t i = 0; i < kNumTypes; ++i) EXPECT_EQ(json_name(static_cast<Type>(i)), names[i]);
  // The generic constructor takes the type as an argument and must keep it, here Date rather than
  // one of the number types.
  EXPECT_EQ(FieldType::numeric(Type::Date, {}).type(), Type::Date);
  // A facet has no numeric options and returns a null pointer, so callers must check before
  // reading through it.
  EXPECT_EQ(FieldType::facet({}).numeric_options(), nullptr);
}

}  // namespace
}  // namespace tessera::schema
