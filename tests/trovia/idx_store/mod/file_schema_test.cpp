/*
 * Pins down the two things that stored indexes and later deletes must agree on: the order and
 * options of the schema fields, and the normalised spelling of a path. They meet in the delete
 * term, whose bytes hold the field's number followed by the normalised path.
 */
#include "src/idx_store/mod/file_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/idx_store/mod/index_path.h"
#include "tessera/schema/field_entry.h"

namespace trovia::idx_store {
namespace {

using tessera::schema::IndexRecordOption;

// The field table every stored index depends on: order, kind, indexing, storage.
TEST(FileSchema, SixFieldsInOrderWithTheirOptions) {
  struct Row {
    const char* name;
    bool text;      // text field (tokenizer "default", positions, norms); else bytes
    bool stored;
  };
  const Row rows[] = {
      {"name", true, true},     {"path", false, true},     {"is_dir", false, false},
      {"ext", true, true},      {"content", true, false},  {"raw_content", true, true},
  };
  const FileSchema fs = build_file_schema();
  ASSERT_EQ(fs.schema.num_fields(), std::size(rows));
  // The handles, in the order of the table.
  const std::vector<tessera::schema::Field> handles = {fs.fields.name, fs.fields.path,    fs.fields.is_dir,
                                                       fs.fields.ext,  fs.fields.content, fs.fields.raw_content};
  // A field's number is its position in the table, so inserting or moving a field changes the
  // numbers after it.
  for (std::uint32_t i = 0; i < handles.size(); ++i) EXPECT_EQ(handles[i].value, i);

  for (std::uint32_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto& entry = fs.schema.entry_of(tessera::schema::Field(i));
    EXPECT_EQ(entry.name, rows[i].name);
    EXPECT_EQ(entry.is_stored(), rows[i].stored);
    // Norms are expected on the bytes fields too, not only on text.
    EXPECT_TRUE(entry.has_fieldnorms());
    EXPECT_FALSE(entry.is_fast());
    if (rows[i].text) {
      const auto* indexing = entry.text_indexing();
      ASSERT_NE(indexing, nullptr);
      EXPECT_EQ(indexing->tokenizer, "default");
      EXPECT_EQ(indexing->record, IndexRecordOption::Position);
    } else {
      EXPECT_EQ(entry.text_indexing(), nullptr);
      EXPECT_EQ(entry.index_record_option(), IndexRecordOption::Basic);
    }
  }
}

TEST(FileSchema, RebuiltSchemaEqualsTheFirst) {
  EXPECT_TRUE(build_file_schema().schema == build_file_schema().schema);
}

TEST(IndexPath, NormalisedFormUnderBothSeparatorRules) {
  using platform::PathStyle;
  struct Row {
    PathStyle style;
    const char* path;
    const char* indexed;
  };
  const Row rows[] = {
      {PathStyle::Windows, "C:\\Data\\a.txt", "C:/Data/a.txt"},
      {PathStyle::Windows, "c:/Data/a.txt", "C:/Data/a.txt"},
      {PathStyle::Windows, "c:\\\\dir\\a.txt", "C:/dir/a.txt"},
      {PathStyle::Posix, "/srv/a\\b.txt", "/srv/a\\b.txt"},
      {PathStyle::Posix, "//srv//x", "/srv/x"},
      {PathStyle::Posix, "d:/x", "D:/x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // The drive letter is upper-cased and repeated separators collapse under both styles, but a
    // backslash becomes a slash only for Windows: c:\\dir\a.txt gives C:/dir/a.txt, while
    // /srv/a\b.txt keeps its backslash.
    EXPECT_EQ(normalize_index_path(row.path, row.style), row.indexed);
  }
}

TEST(IndexPath, DeleteTermOfAKnownPathByteForByte) {
  const FileSchema fs = build_file_schema();
  // Takes the raw path: path_term normalises it, so different spellings lead to one term.
  const auto term = path_term(fs.fields.path, "c:\\Dir\\a.txt", platform::PathStyle::Windows);
  // Field 1 as four big-endian bytes, the bytes type code 'b', then the path.
  const std::string expected = std::string("\0\0\0\1b", 5) + "C:/Dir/a.txt";
  const auto bytes = term.as_slice();
  // Comparing by length keeps the leading zero bytes; read as a plain C string, the expected value
  // would end before its first byte.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

}  // namespace
}  // namespace trovia::idx_store
