/*
 * Opens, creates and clones index handles. Opening and creating both pass through open_managed to
 * get the folder's directory, then differ in where the metadata comes from: one loads it from
 * disk, the other writes it first and builds the same values in memory. Both finish in
 * index_from_metas, while clone_index calls the private constructor itself to pass on the parts
 * two handles share. Failures travel up as error results, so a handle exists only once its
 * metadata does.
 */
#include "tessera/index/index.h"

#include "tessera/directory/mmap_directory.h"
#include "tessera/index/save_metas.h"

namespace tessera::index {

Index::Index(IndexSettings settings, directory::ManagedDirectory directory, schema::Schema schema,
             std::shared_ptr<core::Executor> executor, tokenizer::TokenizerManager tokenizers,
             SegmentMetaInventory inventory)
    : settings_(std::move(settings)),
      directory_(std::move(directory)),
      schema_(std::move(schema)),
      executor_(std::move(executor)),
      tokenizers_(std::move(tokenizers)),
      inventory_(std::move(inventory)) {}

IndexBuilder index_builder_set_schema(IndexBuilder builder, schema::Schema schema) {
  builder.schema = std::move(schema);
  return builder;
}

Result<schema::Schema> index_builder_require_schema(const IndexBuilder& builder) {
  if (!builder.schema) return std::unexpected(TesseraError::index_builder_missing_argument("schema"));
  return *builder.schema;
}

std::expected<bool, OpenReadError> index_exists(const directory::Directory& directory) {
  return directory.exists(directory::meta_filepath());
}

namespace {

// With must_not_hold_index set, the check runs on the plain mmap directory, so a folder that
// already holds an index is refused before wrap_managed_directory is reached.
Result<directory::ManagedDirectory> open_managed(const std::filesystem::path& folder, bool must_not_hold_index) {
  auto mmap = directory::open_mmap_directory(folder);
  if (!mmap) return std::unexpected(TesseraError(std::move(mmap.error())));
  if (must_not_hold_index) {
    auto exists = index_exists(*mmap);
    if (!exists) return std::unexpected(TesseraError(std::move(exists.error())));
    if (*exists) return std::unexpected(TesseraError::index_already_exists());
  }
  return directory::wrap_managed_directory(std::make_unique<directory::MmapDirectory>(std::move(*mmap)));
}

}  // namespace

Result<Index> open_index_in_dir(const std::filesystem::path& folder) {
  auto managed = TESSERA_TRY(open_managed(folder, false));
  // The inventory that load_metas registers segments in must be the one moved into the handle, or
  // the handle would not know the segments just loaded.
  SegmentMetaInventory inventory;
  auto metas = TESSERA_TRY(load_metas(managed, inventory));
  return index_from_metas(std::move(managed), metas, std::move(inventory));
}

Result<Index> create_index_in_dir(const std::filesystem::path& folder, schema::Schema schema) {
  IndexBuilder builder = index_builder_set_schema(IndexBuilder{}, std::move(schema));
  auto managed = TESSERA_TRY(open_managed(folder, true));
  auto required = TESSERA_TRY(index_builder_require_schema(builder));
  const IndexSettings settings = builder.settings;
  // Saving comes before the move out of `required` on the next line, and a failed save returns
  // here without a handle.
  TESSERA_TRY_VOID(save_new_metas(required, settings, managed));
  const IndexMeta metas = IndexMeta::with_schema(std::move(required), settings);
  return index_from_metas(std::move(managed), metas, SegmentMetaInventory{});
}

Index index_from_metas(directory::ManagedDirectory directory, const IndexMeta& metas, SegmentMetaInventory inventory) {
  return Index(metas.index_settings, std::move(directory), metas.schema, core::executor_single_thread(),
               tokenizer::TokenizerManager::with_default_analyzers(), std::move(inventory));
}

Index clone_index(const Index& index) {
  std::unique_ptr<directory::Directory> boxed = index.directory_.box_clone();
  // box_clone returns the base type, but the constructor takes a ManagedDirectory by value. The
  // cast only borrows: `boxed` still owns the object and destroys what the move leaves behind.
  auto* managed = dynamic_cast<directory::ManagedDirectory*>(boxed.get());
  if (managed == nullptr) core::abort_with("the clone of a managed directory is not a managed directory");
  return Index(index.settings_, std::move(*managed), index.schema_, index.executor_, index.tokenizers_,
               index.inventory_);
}

}  // namespace tessera::index
