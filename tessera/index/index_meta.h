// meta.json: the root of an index. It names the committed segments with their
// deletes, the schema, the settings and the operation stamp of the last commit.
//
//   {
//     "index_settings": { "docstore_compression": "lz4" },
//     "segments": [
//       {
//         "segment_id": "0a1b2c3d-....-....-....-............",
//         "max_doc": 120,
//         "deletes": { "num_deleted_docs": 3, "opstamp": 41 }     or null
//       }
//     ],
//     "schema": [ ...field entries, see schema_json.h... ],
//     "opstamp": 42,
//     "payload": "..."                                          only when present
//   }
//
// Written pretty (two spaces per level) and replaced whole by an atomic write; the
// file ends with "}" and a line feed and carries no footer. Read leniently: keys in
// any order, unknown keys skipped, a key given twice refused, "index_settings",
// "deletes" and "payload" optional (null = absent), records also as arrays of their
// values (top level: segments, index_settings, schema, opstamp, payload), numbers
// checked against their widths, and nothing but white space after the object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/directory/directory.h"
#include "tessera/index/index_settings.h"
#include "tessera/index/segment_meta.h"
#include "tessera/json/json.h"
#include "tessera/schema/schema.h"

namespace tessera::index {

// meta.json as read, before its segments are registered.
struct UntrackedIndexMeta {
  IndexSettings index_settings;
  std::vector<InnerSegmentMeta> segments;  // in file order
  schema::Schema schema;
  std::uint64_t opstamp = 0;
  std::optional<std::string> payload;
};

// The same with every segment registered in an inventory: what a commit writes and
// load_metas returns.
struct IndexMeta {
  IndexSettings index_settings;
  std::vector<SegmentMeta> segments;
  schema::Schema schema;
  std::uint64_t opstamp = 0;
  std::optional<std::string> payload;

  // The metadata of an empty index: no segments, opstamp 0, no payload.
  static IndexMeta with_schema(schema::Schema schema, IndexSettings settings = {});
};

// The text of meta.json without its final line feed. Fails (InvalidData) when a
// text of the record is not UTF-8, since such a file could not be read back.
IoResult<std::string> write_index_meta_json(const IndexMeta& meta);

// Parses the text of meta.json.
json::Result<UntrackedIndexMeta> parse_index_meta_json(std::string_view text);

// Parses the text and registers its segments, in file order, in `inventory`.
// Nothing is registered when parsing fails.
json::Result<IndexMeta> load_metas_segments(std::string_view text, const SegmentMetaInventory& inventory);

// Reads meta.json of `directory`. OpenReadError when it cannot be read (kind
// FileDoesNotExist when missing); DataCorruption for meta.json when it is not UTF-8
// ("Meta file does not contain valid utf8 file.") or not valid metadata
// ("Meta file cannot be deserialized. <error>. Content: <text>").
Result<IndexMeta> load_metas(const directory::Directory& directory, const SegmentMetaInventory& inventory);

}  // namespace tessera::index
