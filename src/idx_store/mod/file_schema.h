// The schema of the file index: six fields, in this order (the position is the
// field number every stored index relies on).
//
//   no. name         type   indexing                                 stored  value of each document
//   0   name         text   "default", position, field norms          yes     normalize_index_text(name)
//   1   path         bytes  indexed, field norms, not fast            yes     the normalised path's UTF-8
//   2   is_dir       bytes  indexed, field norms, not fast            no      "1" folder, "0" file
//   3   ext          text   as name                                  yes     the extension; "" for a folder
//   4   content      text   as name                                  no      normalised text; "" name-only
//   5   raw_content  text   as name                                  yes     the text as read; "" name-only
//
// Every document holds exactly one value of each field, added in field order.
// No tokenizer of our own is registered: the Chinese cut, pinyin and case
// splitting happen before the engine sees the text (tokenization.h).
#pragma once

#include "tessera/schema/field.h"
#include "tessera/schema/schema.h"

namespace trovia::idx_store {

struct FileFields {
  tessera::schema::Field name;
  tessera::schema::Field path;
  tessera::schema::Field is_dir;
  tessera::schema::Field ext;
  tessera::schema::Field content;
  tessera::schema::Field raw_content;
};

struct FileSchema {
  tessera::schema::Schema schema;
  FileFields fields;
};

// Builds the schema above; the same every time, so an index reopened after a
// reindex has the field numbers of the first one.
FileSchema build_file_schema();

}  // namespace trovia::idx_store
