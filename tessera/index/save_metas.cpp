/*
 * Saves index metadata as meta.json in a directory. The metadata is turned into text before the
 * directory is touched, then the folder is synced and the text goes through the atomic write; the
 * first failure ends the save. A new index takes the same path with empty metadata and syncs the
 * folder once more.
 */
#include "tessera/index/save_metas.h"

#include "tessera/core/debug_fmt.h"
#include "tessera/directory/managed_directory.h"
#include "tessera/log/log.h"

namespace tessera::index {

namespace {
constexpr std::string_view kSaveMetasTarget = "tessera::indexer::segment_updater";
}  // namespace

Result<void> save_metas(const IndexMeta& metas, const directory::Directory& directory) {
  LOG_INFO(kSaveMetasTarget, "save metas");
  auto text = write_index_meta_json(metas);
  if (!text) return std::unexpected(TesseraError(std::move(text.error())));
  text->push_back('\n');
  if (auto synced = directory.sync_directory(); !synced) return std::unexpected(TesseraError(std::move(synced.error())));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  if (auto written = directory.atomic_write(directory::meta_filepath(), std::span(bytes, text->size())); !written)
    return std::unexpected(TesseraError(std::move(written.error())));
  // The logged text is built afresh and so lacks the line feed; a failure here changes only the
  // message, since meta.json is already written.
  LOG_DEBUG(kSaveMetasTarget, "Saved metas {}", [&] {
    auto again = write_index_meta_json(metas);
    return again ? core::debug_quoted(*again) : again.error().debug();
  }());
  return {};
}

Result<void> save_new_metas(const schema::Schema& schema, const IndexSettings& settings,
                            const directory::Directory& directory) {
  TESSERA_TRY_VOID(save_metas(IndexMeta::with_schema(schema, settings), directory));
  if (auto synced = directory.sync_directory(); !synced) return std::unexpected(TesseraError(std::move(synced.error())));
  return {};
}

}  // namespace tessera::index
