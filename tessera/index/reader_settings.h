// The default settings of an index reader: what the index handle proposes for a
// reader of its index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tessera/index/index.h"
#include "tessera/store/store_reader.h"

namespace tessera::reader {
class Warmer;
}  // namespace tessera::reader

namespace tessera::index {

enum class ReloadPolicy : std::uint8_t {
  Manual,    // only explicit reloads
  OnCommit,  // also whenever meta.json changes
};

struct IndexReaderSettings {
  std::shared_ptr<const Index> index;
  std::size_t searcher_count = 1;  // searchers per generation; never 0
  ReloadPolicy reload_mode = ReloadPolicy::OnCommit;
  std::vector<std::weak_ptr<reader::Warmer>> warmers;
  std::size_t warming_thread_count = 1;
  // Decompressed blocks each segment's document store keeps (at least 1); the
  // searchers of a generation, and later generations while the segment lasts,
  // share them.
  std::size_t store_cache_num_blocks = store::StoreReader::kCacheNumBlocks;
};

// The number of logical processors the operating system reports, at least 1.
std::size_t num_logical_processors();

// The defaults for a machine with `processors` logical processors: a clone of the
// handle, that many searchers (at least 1), reload on commit, no warmers, one
// warming thread, the store's default cache.
IndexReaderSettings index_reader_settings(const Index& index, std::size_t processors);

// The defaults for this machine.
IndexReaderSettings index_reader_builder(const Index& index);

}  // namespace tessera::index
