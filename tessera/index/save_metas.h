// Writing meta.json: the first save of a new index and the save of every commit.
#pragma once

#include "tessera/core/error.h"
#include "tessera/directory/directory.h"
#include "tessera/index/index_meta.h"

namespace tessera::index {

// Writes `metas` as meta.json: the pretty JSON text and a line feed, after syncing
// the folder, through the directory's atomic write. Any failure is an IoError and
// leaves the previous meta.json as it was.
Result<void> save_metas(const IndexMeta& metas, const directory::Directory& directory);

// Writes the metadata of an empty index (the settings, no segments, the schema,
// opstamp 0, no payload) with save_metas, then syncs the folder again.
Result<void> save_new_metas(const schema::Schema& schema, const IndexSettings& settings,
                            const directory::Directory& directory);

}  // namespace tessera::index
