// Helpers of the index tests: a temporary folder, the program's six-field schema and
// file reading.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tessera/schema/schema.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace tessera::index::testing {

using TempDir = ::tessera::testing::TempDir;

using ::tessera::testing::read_file;

// Binary mode keeps line ends as given, and truncation replaces an existing file, so the file
// holds exactly the content passed in.
inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The file index's schema: name, path, is_dir, ext, content, raw_content.
inline schema::Schema file_index_schema() {
  using namespace tessera::schema;
  const TextOptions stored_text{TextFieldIndexing{IndexRecordOption::Position, true, "default"}, true};
  // Copied so that the two text forms differ in nothing but stored; content is searchable but
  // cannot be read back.
  TextOptions unstored_text = stored_text;
  unstored_text.stored = false;
  SchemaBuilder b;
  (void)b.append_text_field("name", stored_text);
  // The bytes options stand in the order indexed, fieldnorms, fast, stored: path is stored and
  // is_dir is not. The order of the calls numbers the fields from 0, so path is field 1.
  b.append_field(*FieldEntry::bytes_entry("path", BytesOptions{true, true, false, true}));
  b.append_field(*FieldEntry::bytes_entry("is_dir", BytesOptions{true, true, false, false}));
  (void)b.append_text_field("ext", stored_text);
  (void)b.append_text_field("content", unstored_text);
  (void)b.append_text_field("raw_content", stored_text);
  return std::move(b).finish();
}

// The path is built from the source folder macro and not from the working directory of the test.
inline std::string golden(std::string_view name) {
  return read_file(std::filesystem::path(TROVIA_SOURCE_DIR) / "tests/tessera/index/golden" / name);
}

}  // namespace tessera::index::testing
