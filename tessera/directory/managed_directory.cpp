/*
 * Wraps a directory so that files created through it are listed on disk and can be collected
 * later. wrap_managed_directory loads the list; open_write and atomic_write add a path and save
 * the list before they touch the file, so a crash in between leaves a listed path without a file
 * rather than a file nobody lists. open_write also slips a FooterWriter under the write buffer,
 * and open_read takes that footer off again. garbage_collect picks the dead paths under locks,
 * deletes them without, then shrinks and saves the list. The remaining calls go straight to the
 * wrapped directory.
 */
#include "tessera/directory/managed_directory.h"

#include <unordered_set>

#include "tessera/core/debug_fmt.h"
#include "tessera/directory/footer.h"
#include "tessera/directory/path_key.h"
#include "tessera/json/decode.h"
#include "tessera/json/reader.h"
#include "tessera/json/utf8.h"
#include "tessera/json/writer.h"
#include "tessera/log/log.h"

namespace tessera::directory {
namespace {

constexpr const char* kManagedTarget = "tessera::directory::managed_directory";

// Tests the first character of the path as given, which keeps the list file itself out of the
// list.
bool is_managed(const std::filesystem::path& path) { return !path.native().starts_with('.'); }

// A body slice seen as a file handle: reads are relative to the slice.
class SliceHandle final : public FileHandle {
 public:
  explicit SliceHandle(FileSlice slice) : slice_(std::move(slice)) {}
  std::uint64_t len() const override { return slice_.len(); }
  void debug_to(std::string& out) const override { slice_.debug_to(out); }
  IoResult<common::OwnedBytes> read_bytes(std::uint64_t from, std::uint64_t to) const override {
    return slice_.read_bytes_slice(from, to);
  }

 private:
  FileSlice slice_;
};

// Writes the set to .managed.json through the wrapped directory.
IoResult<void> save_managed_paths(const Directory& directory, const MetaInformation& meta) {
  auto encoded = encode_managed_paths(meta);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(encoded->data()), encoded->size());
  return directory.atomic_write(managed_filepath(), bytes);
}

}  // namespace

const std::filesystem::path& managed_filepath() {
  // Allocated once and never freed, so the reference stays usable even while other static objects
  // are being destroyed.
  static const auto* path = new std::filesystem::path(".managed.json");
  return *path;
}

const std::filesystem::path& meta_filepath() {
  static const auto* path = new std::filesystem::path("meta.json");
  return *path;
}

IoResult<std::string> encode_managed_paths(const MetaInformation& meta) {
  // Entries follow the map's key order, and an empty set gives "[]" and the line feed.
  std::string out = "[";
  bool first = true;
  for (const auto& [key, path] : meta.managed_paths) {
    if (!json::is_valid_utf8(path.native())) {
      return std::unexpected(IoError::invalid_data("path contains invalid UTF-8 characters"));
    }
    if (!first) out += ',';
    first = false;
    json::append_quoted(out, path.native());
  }
  out += "]\n";
  return out;
}

json::Result<MetaInformation> decode_managed_paths(std::string_view text) {
  std::string clean = json::replace_invalid_utf8(text);
  auto value = json::parse(clean);
  if (!value) return std::unexpected(std::move(value.error()));
  auto items = json::read_seq(*value);
  if (!items) return std::unexpected(std::move(items.error()));
  MetaInformation meta;
  for (const auto& item : *items) {
    auto path = json::read_str(item);
    if (!path) return std::unexpected(std::move(path.error()));
    // Of two entries with the same key the first spelling wins. The path is copied into the set,
    // which therefore does not depend on the local text.
    meta.managed_paths.try_emplace(path_key(*path), std::string(*path));
  }
  return meta;
}

Result<ManagedDirectory> wrap_managed_directory(std::unique_ptr<Directory> directory) {
  // Stays empty when there is no list yet, the normal case for a new directory.
  auto meta = std::make_shared<core::PoisonLock<MetaInformation>>();
  auto content = directory->atomic_read(managed_filepath());
  if (content) {
    std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    auto decoded = decode_managed_paths(text);
    if (!decoded) {
      return std::unexpected(TesseraError(DataCorruption::in_file(
          managed_filepath(), "Managed file cannot be deserialized: " + decoded.error().debug() + ". ")));
    }
    meta = std::make_shared<core::PoisonLock<MetaInformation>>(std::move(*decoded));
  } else if (content.error().kind != OpenReadError::Kind::FileDoesNotExist) {
    // IncompatibleIndex becomes the top-level kind through the conversion.
    return std::unexpected(TesseraError(std::move(content.error())));
  }
  return ManagedDirectory(std::move(directory), std::move(meta));
}

std::unique_ptr<Directory> ManagedDirectory::box_clone() const {
  // The set is shared, not copied: with one set each, a copy's save would drop the paths another
  // copy had registered.
  return std::unique_ptr<Directory>(new ManagedDirectory(directory_->box_clone(), meta_informations_));
}

void ManagedDirectory::fmt(std::string& out) const {
  out += "ManagedDirectory { directory: ";
  directory_->fmt(out);
  out += ", meta_informations: RwLock { data: MetaInformation { managed_paths: {";
  {
    // Recovers a poisoned set, so that printing still works then; the block gives the lock back
    // before the poison flag is read.
    auto meta = meta_informations_->read_or_recover();
    bool first = true;
    for (const auto& [key, path] : meta->managed_paths) {
      if (!first) out += ", ";
      first = false;
      core::append_quoted(out, path.native());
    }
  }
  out += "} }, poisoned: ";
  out += meta_informations_->is_poisoned() ? "true" : "false";
  out += ", .. } }";
}

IoResult<void> ManagedDirectory::register_managed_file(const std::filesystem::path& path) const {
  if (!is_managed(path)) return {};
  // Held until return, so the insertion and the save form one step for other threads.
  auto meta = meta_informations_->lock_or_abort("Managed file lock poisoned");
  auto [it, inserted] = meta->managed_paths.try_emplace(path_key(path.native()), path);
  if (!inserted) return {};
  // On failure the path stays in the set; the next successful save includes it.
  if (auto saved = save_managed_paths(*directory_, *meta); !saved) return saved;
  // With a single path in the set, the save may just have created .managed.json, and the folder
  // sync makes that new entry durable.
  if (meta->managed_paths.size() <= 1) return directory_->sync_directory();
  return {};
}

std::vector<std::filesystem::path> ManagedDirectory::managed_paths() const {
  auto meta = meta_informations_->read_or_recover();
  std::vector<std::filesystem::path> out;
  out.reserve(meta->managed_paths.size());
  for (const auto& [key, path] : meta->managed_paths) out.push_back(path);
  return out;
}

Result<GcReport> ManagedDirectory::garbage_collect(
    const std::function<std::vector<std::filesystem::path>()>& living_files) const {
  LOG_INFO(kManagedTarget, "Garbage collect");
  std::vector<std::filesystem::path> to_delete;
  {
    // Keeps registrations out until the dead files are chosen, so a file registered later cannot
    // be among them. For the same reason living_files must not register a new path through this
    // directory: that needs this lock exclusively.
    auto meta = meta_informations_->read_or_abort("Managed directory rlock poisoned in garbage collect.");
    auto meta_lock_guard = directory_->acquire_lock(meta_lock());
    if (!meta_lock_guard) {
      LOG_ERROR(kManagedTarget, "Failed to acquire lock for GC");
      return std::unexpected(TesseraError::lock_failure(std::move(meta_lock_guard.error()), std::nullopt));
    }
    std::unordered_set<std::string> living;
    // Must also name files such as meta.json, which is managed once atomic_write has written it.
    // With a.idx, b.idx and meta.json managed and only a.idx and meta.json living, b.idx is
    // deleted.
    for (const auto& path : living_files()) living.insert(path_key(path.native()));
    for (const auto& [key, path] : meta->managed_paths) {
      if (!living.contains(key)) to_delete.push_back(path);
    }
    meta_lock_guard->release();  // the meta lock goes first, then the set's lock
  }

  GcReport report;
  for (const auto& path : to_delete) {
    auto deleted = directory_->delete_file(path);
    if (deleted) {
      LOG_INFO(kManagedTarget, "Deleted {}", core::quoted(path.native()));
      report.deleted.push_back(path);
    } else if (deleted.error().kind == DeleteError::Kind::FileDoesNotExist) {
      // Gone already, perhaps through delete_file or a run that stopped before saving; counting it
      // as deleted gets its path out of the set.
      report.deleted.push_back(path);
    } else {
      report.failed.push_back(path);
    }
  }

  if (!report.deleted.empty()) {
    auto meta = meta_informations_->lock_or_abort("Managed directory wlock poisoned (2).");
    for (const auto& path : report.deleted) meta->managed_paths.erase(path_key(path.native()));
    // The deletions are made durable before the list forgets the paths. In the other order a crash
    // could bring back a file that no list names.
    if (auto synced = directory_->sync_directory(); !synced) return std::unexpected(TesseraError(std::move(synced.error())));
    if (auto saved = save_managed_paths(*directory_, *meta); !saved) {
      return std::unexpected(TesseraError(std::move(saved.error())));
    }
  }
  // Never managed, so never listed as living or dead: a crash between creating one
  // and its rename is the only way they stay.
  auto stale = directory_->remove_stale_temp_files();
  if (!stale) return std::unexpected(TesseraError(std::move(stale.error())));
  // These are logged but not added to the report, which holds managed paths only.
  for (const auto& path : *stale) LOG_INFO(kManagedTarget, "Deleted {}", core::quoted(path.native()));
  return report;
}

std::expected<std::shared_ptr<const FileHandle>, OpenReadError> ManagedDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  // Going through open_read gives the handle the same footer and version checks.
  auto body = open_read(path);
  if (!body) return std::unexpected(std::move(body.error()));
  return std::make_shared<SliceHandle>(std::move(*body));
}

std::expected<FileSlice, OpenReadError> ManagedDirectory::open_read(const std::filesystem::path& path) const {
  auto file = directory_->open_read(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto split = footer_extract(*file);
  // A damaged footer is reported as an I/O error with the path, while a foreign index format below
  // keeps its own error kind.
  if (!split) return std::unexpected(OpenReadError::io(std::move(split.error()), path));
  auto& [footer, body] = *split;
  if (auto compatible = footer.check_compatible(); !compatible) return std::unexpected(std::move(compatible.error()));
  return std::move(body);
}

std::expected<void, DeleteError> ManagedDirectory::delete_file(const std::filesystem::path& path) const {
  // The set is left alone; a later collection that does not list the path as living finds the file
  // gone and drops it.
  return directory_->delete_file(path);
}

std::expected<bool, OpenReadError> ManagedDirectory::exists(const std::filesystem::path& path) const {
  return directory_->exists(path);
}

std::expected<WritePtr, OpenWriteError> ManagedDirectory::open_write(const std::filesystem::path& path) const {
  // Must come before the creation. If that then fails, the path simply stays listed.
  if (auto registered = register_managed_file(path); !registered) {
    return std::unexpected(OpenWriteError::io(std::move(registered.error()), path));
  }
  auto handle = directory_->open_write(path);
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Takes the raw writer out of its fresh buffer, so that the new buffer sits on top: data runs
  // from BufferedWriter through FooterWriter to the raw writer, and the CRC sees whole blocks
  // instead of many small writes.
  auto raw = (*handle)->take_inner();
  if (!raw) core::abort_with("buffer should be empty");
  return std::make_unique<BufferedWriter>(std::make_unique<FooterWriter>(std::move(raw)), kWriteBufferSize);
}

std::expected<std::vector<std::uint8_t>, OpenReadError> ManagedDirectory::atomic_read(
    const std::filesystem::path& path) const {
  return directory_->atomic_read(path);
}

IoResult<void> ManagedDirectory::atomic_write(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> data) const {
  if (auto registered = register_managed_file(path); !registered) return registered;
  // Such a file has to be read back with atomic_read, since open_read would look for a footer.
  return directory_->atomic_write(path, data);
}

IoResult<void> ManagedDirectory::sync_directory() const { return directory_->sync_directory(); }

IoResult<std::vector<std::filesystem::path>> ManagedDirectory::remove_stale_temp_files() const {
  return directory_->remove_stale_temp_files();
}

std::expected<DirectoryLock, LockError> ManagedDirectory::acquire_lock(const LockSpec& spec) const {
  // Lock files are not registered, so collection never considers them.
  return directory_->acquire_lock(spec);
}

Result<WatchHandle> ManagedDirectory::watch(WatchCallback callback) const { return directory_->watch(std::move(callback)); }

void ManagedDirectory::release_mapped_pages() const { directory_->release_mapped_pages(); }

}  // namespace tessera::directory
