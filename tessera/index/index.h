// Index: the handle of one index, which lives in one folder.
//
// It holds what every later step of indexing and searching needs: the settings, the
// folder's managed directory, the schema, the executor, the tokenizer registry and
// the registry of live segment metas. Clones (clone_index) share the files, the
// schema, the executor, the tokenizer registry and the inventory; each open or
// create makes new ones, so two handles opened separately share only the files.
//
// Neither open nor create takes a lock file: the writer lock belongs to the index
// writer, the meta lock to reloading readers and to garbage collection.
//
// Concurrency: an Index is immutable after open or create, and its members may be
// called from any number of threads at once. What clones share guards itself: the
// managed directory its managed set (managed_directory.h), the tokenizer registry
// its map (a PoisonLock), the inventory its list (one mutex, live_inventory.h), the
// executor its queue. The settings and the schema are never changed. load_metas
// may run concurrently with a commit: it reads meta.json whole (atomic_read) and
// sees the old or the new commit.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "tessera/core/error.h"
#include "tessera/core/executor.h"
#include "tessera/directory/managed_directory.h"
#include "tessera/index/index_meta.h"
#include "tessera/index/index_settings.h"
#include "tessera/index/segment_meta.h"
#include "tessera/schema/schema.h"
#include "tessera/tokenizer/tokenizer_manager.h"

namespace tessera::index {

class Index {
 public:
  Index(Index&&) noexcept = default;
  Index& operator=(Index&&) noexcept = default;

  const IndexSettings& settings() const noexcept { return settings_; }
  const schema::Schema& schema() const noexcept { return schema_; }
  // Every file of the index is read and written through it.
  const directory::ManagedDirectory& directory() const noexcept { return directory_; }
  // A further handle on the shared registry: analysers registered through it are seen
  // by every clone.
  tokenizer::TokenizerManager tokenizers() const { return tokenizers_; }
  const std::shared_ptr<core::Executor>& executor() const noexcept { return executor_; }
  const SegmentMetaInventory& inventory() const noexcept { return inventory_; }

  // The committed metadata now, with its segments registered in the inventory.
  Result<IndexMeta> load_metas() const { return index::load_metas(directory_, inventory_); }

 private:
  Index(IndexSettings settings, directory::ManagedDirectory directory, schema::Schema schema,
        std::shared_ptr<core::Executor> executor, tokenizer::TokenizerManager tokenizers,
        SegmentMetaInventory inventory);
  friend Index index_from_metas(directory::ManagedDirectory, const IndexMeta&, SegmentMetaInventory);
  friend Index clone_index(const Index&);

  IndexSettings settings_;
  directory::ManagedDirectory directory_;
  schema::Schema schema_;
  std::shared_ptr<core::Executor> executor_;
  tokenizer::TokenizerManager tokenizers_;
  SegmentMetaInventory inventory_;
};

// The recipe of a new index: a schema (until set, none) and the default settings.
struct IndexBuilder {
  std::optional<schema::Schema> schema;
  IndexSettings settings;
};

// The builder with `schema`, replacing any set before.
IndexBuilder index_builder_set_schema(IndexBuilder builder, schema::Schema schema);
// The builder's schema; IndexBuilderMissingArgument "schema" without one.
Result<schema::Schema> index_builder_require_schema(const IndexBuilder& builder);

// Whether the directory holds meta.json.
std::expected<bool, OpenReadError> index_exists(const directory::Directory& directory);

// Opens the index that `folder` holds. OpenDirectoryError when the folder cannot be
// opened; load_metas' errors (OpenReadError FileDoesNotExist without meta.json,
// DataCorruption for a damaged one) unchanged.
Result<Index> open_index_in_dir(const std::filesystem::path& folder);

// Creates an empty index in the existing `folder`: writes the first meta.json
// (default settings, no segments, `schema`, opstamp 0). IndexAlreadyExists, with
// nothing written, when the folder already holds meta.json; OpenDirectoryError when
// the folder is missing (it is not made).
Result<Index> create_index_in_dir(const std::filesystem::path& folder, schema::Schema schema);

// A new handle on loaded metadata (its schema and settings; the segments are not
// kept), with a fresh tokenizer registry and single-thread executor.
Index index_from_metas(directory::ManagedDirectory directory, const IndexMeta& metas, SegmentMetaInventory inventory);

// A second handle on the same index, sharing everything but the settings, which are
// copied.
Index clone_index(const Index& index);

}  // namespace tessera::index
