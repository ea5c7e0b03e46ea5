// The schema's JSON form: the value of "schema" in meta.json, an array with one
// object per field in field-number order.
//
//   {
//     "name": "content",
//     "type": "text",            text u64 i64 f64 date facet bytes json_object
//     "options": {               keys in this order:
//       "indexing": {            text:        indexing (null: not indexed), stored
//         "record": "position",  numeric:     indexed, fieldnorms, fast (only when
//         "fieldnorms": true,                 there is a fast column), stored
//         "tokenizer": "default" bytes:       indexed, fieldnorms, fast, stored
//       },                       facet:       stored
//       "stored": false          json_object: stored, indexing
//     }                          indexing:    record, fieldnorms, tokenizer
//   }
//
// The writer always produces this form. The reader also takes the keys in any order
// ("options" before "type" included), skips unknown keys, reads a missing or null
// numeric/bytes "fieldnorms" as the value of "indexed", takes enumerated values also
// as a one-key object or as their position, and options records also as arrays of
// their values. It applies no field-name rule: a name given twice makes two fields.
#pragma once

#include "tessera/json/json.h"
#include "tessera/schema/schema.h"

namespace tessera::index {

// Writes the schema array as the value the writer expects next.
void write_schema_json(const schema::Schema& schema, json::Writer& out);

// The schema the array at the cursor describes, or the first failure (a message
// and a place).
json::Result<schema::Schema> read_schema_json(json::Cursor& in);

}  // namespace tessera::index
