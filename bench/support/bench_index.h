// The index of tessera_bench as the benchmarks that stand for its figures
// build and open it.
#pragma once

#include <memory>
#include <optional>

#include "tessera/index/index.h"
#include "tessera/index/reader_settings.h"
#include "tessera/reader/index_reader.h"
#include "tessera/schema/schema.h"

namespace trovia_bench {

// tessera_bench's schema: `name` (field 0) and `body` (field 1) indexed with
// positions by the "default" tokenizer, `path` (field 2) stored; nothing when
// the builder refuses it.
inline std::optional<tessera::schema::Schema> tessera_bench_schema() {
  namespace schema = tessera::schema;
  schema::SchemaBuilder b;
  const schema::TextOptions indexed{schema::TextFieldIndexing{schema::IndexRecordOption::Position, true, "default"},
                                    false};
  if (!b.append_text_field("name", indexed) || !b.append_text_field("body", indexed) ||
      !b.append_text_field("path", schema::TextOptions{std::nullopt, true})) {
    return std::nullopt;
  }
  return std::move(b).finish();
}

// A reader on `index` that reloads only when asked, or the engine's error.
inline auto open_manual_reader(std::shared_ptr<const tessera::index::Index> index) {
  tessera::index::IndexReaderSettings settings;
  settings.index = std::move(index);
  settings.reload_mode = tessera::index::ReloadPolicy::Manual;
  return tessera::reader::index_reader_build(std::move(settings));
}

}  // namespace trovia_bench
