/*
 * Finds damage in the index's files and turns it into at most one repair at a time. At opening,
 * check_index_files walks the segments' files and stops at the first bad one; its caller decides
 * on the rebuild. During reads, the note_ functions filter errors through is_index_damage and pass
 * real damage to report_index_damage. That function shares a process-wide state with the handler
 * setter and rearm_index_damage, whose flag must be cleared before another report gets through.
 */
#include "src/idx_store/init/index_damage.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "src/idx_store/init/background_commit.h"
#include "src/idx_store/init/open_index.h"
#include "tessera/common/crc32.h"
#include "tessera/directory/footer.h"
#include "tessera/directory/mmap_directory.h"
#include "tessera/index/segment_component.h"
#include "tessera/log/log.h"

namespace trovia::idx_store {

namespace {

// Bodies are read in pieces of this size, so that a large store file is never
// copied whole.
constexpr std::uint64_t kCheckPiece = 4 << 20;

struct DamageState {
  std::mutex mutex;
  std::function<void()> handler;  // guarded by mutex
  std::atomic<bool> reported{false};
};

// Allocated once and never deleted, so detached threads can still report while the process shuts
// down.
DamageState& damage_state() {
  static DamageState* state = new DamageState();
  return *state;
}

// The CRC of the file's body against its footer's.
std::expected<void, std::string> check_file(const tessera::directory::MmapDirectory& folder,
                                            const std::filesystem::path& file) {
  auto handle = folder.get_file_handle(file);
  if (!handle) return std::unexpected(handle.error().message());
  auto split = tessera::directory::footer_extract(tessera::directory::FileSlice(*handle));
  if (!split) return std::unexpected(split.error().message());
  const auto& [footer, body] = *split;
  tessera::common::Crc32 crc;
  // The upper bound is cut to the body's length: a 10 MiB body is read as 4, 4 and 2 MiB. The
  // pieces must go into the CRC in file order.
  for (std::uint64_t from = 0; from < body.len(); from += kCheckPiece) {
    auto piece = body.read_bytes_slice(from, std::min(body.len(), from + kCheckPiece));
    if (!piece) return std::unexpected(piece.error().message());
    crc.update(piece->as_span());
  }
  if (crc.finalize() != footer.crc)
    return std::unexpected(fmt::format("CRC {:08x}, footer says {:08x}", crc.finalize(), footer.crc));
  return {};
}

}  // namespace

bool is_index_damage(const tessera::TesseraError& error) {
  if (error.kind() == tessera::TesseraError::Kind::DataCorruption) return true;
  const tessera::IoError* io = error.io_error();
  return io != nullptr &&
         (io->kind() == tessera::IoErrorKind::InvalidData || io->kind() == tessera::IoErrorKind::UnexpectedEof);
}

// open_folder_index answers any error from here with a rebuild, including a failure to open the
// folder or load the metadata, so an error returned here costs the existing index.
std::expected<void, std::string> check_index_files(const tessera::index::Index& index,
                                                   const std::filesystem::path& folder_path) {
  auto folder = tessera::directory::open_mmap_directory(folder_path);
  if (!folder) return std::unexpected(folder.error().message());
  auto metas = index.load_metas();
  if (!metas) return std::unexpected(metas.error().message());
  for (const auto& segment : metas->segments) {
    for (const std::filesystem::path& file : tessera::index::segment_list_files(segment)) {
      auto exists = folder->exists(file);
      if (!exists) return std::unexpected(fmt::format("{}: {}", file.string(), exists.error().message()));
      if (!*exists) continue;
      if (auto checked = check_file(*folder, file); !checked)
        return std::unexpected(fmt::format("{}: {}", file.string(), checked.error()));
    }
  }
  return {};
}

void report_index_damage(std::string_view what, const tessera::TesseraError& error) {
  DamageState& state = damage_state();
  // The exchange lets exactly one of several simultaneous reporters through. The flag is used up
  // even when no handler is installed, and installing one later does not clear it.
  if (state.reported.exchange(true)) return;
  std::function<void()> handler;
  {
    // Copied under the lock and called after it is released, so a handler may itself call
    // set_index_damage_handler without deadlocking on this non-recursive mutex.
    std::lock_guard lock(state.mutex);
    handler = state.handler;
  }
  LOG_ERROR(kInitLogTarget, "索引已损坏（{}）: {} -> 重建索引", what, error.message());
  if (handler) {
    handler();
  } else {
    // This ends the process if the state store refuses the write.
    record_reindex_request();
  }
}

bool note_index_read_failure(std::string_view what, const tessera::TesseraError& error) {
  if (!is_index_damage(error)) return false;
  report_index_damage(what, error);
  return true;
}

bool note_document_read_failure(const tessera::reader::DocAddress& address, const tessera::TesseraError& error) {
  // Tested here as well so that the label is formatted for real damage only.
  if (!is_index_damage(error)) return false;
  report_index_damage(fmt::format("文档 {}/{}", address.segment_ord, address.doc_id), error);
  return true;
}

void set_index_damage_handler(std::function<void()> handler) {
  DamageState& state = damage_state();
  std::lock_guard lock(state.mutex);
  state.handler = std::move(handler);
}

void rearm_index_damage() { damage_state().reported.store(false); }

}  // namespace trovia::idx_store
