// The program's index store as the benchmarks fill it: opened without the background
// commit's cycles (its pacer ends the loop at once) and without reindex requests, so that
// only the benchmark commits; and the name document of a path, as the crawl makes it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/background_commit.h"
#include "src/idx_store/init/open_index.h"

namespace trovia_bench {

class NoCommitPacer final : public trovia::idx_store::CommitPacer {
 public:
  bool pause(std::chrono::milliseconds) override { return false; }
};

inline trovia::idx_store::StoreResult open_bench_store(const std::string& folder) {
  trovia::idx_store::StoreOptions options;
  options.pacer = std::make_shared<NoCommitPacer>();
  options.request_reindex = [] {};
  return trovia::idx_store::open_or_create_index(folder, options);
}

// `path`'s name document: its file name, the whole path, whether it is a folder, and its
// extension without the dot (none for a folder).
inline trovia::idx_store::FileEntry name_entry(const std::filesystem::path& path, bool is_dir) {
  std::string ext = is_dir ? "" : path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return {path.filename().string(), path.string(), is_dir, ext};
}

}  // namespace trovia_bench
