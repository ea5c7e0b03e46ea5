/*
 * Builds the default reader settings for an index, sizing the number of searchers by the processor
 * count.
 */
#include "tessera/index/reader_settings.h"

#include <thread>

namespace tessera::index {

std::size_t num_logical_processors() {
  const unsigned n = std::thread::hardware_concurrency();
  // The standard lets hardware_concurrency return 0 when the count is unknown.
  return n == 0 ? 1 : n;
}

IndexReaderSettings index_reader_settings(const Index& index, std::size_t processors) {
  IndexReaderSettings settings;
  settings.index = std::make_shared<const Index>(clone_index(index));
  settings.searcher_count = processors == 0 ? 1 : processors;
  return settings;
}

IndexReaderSettings index_reader_builder(const Index& index) {
  return index_reader_settings(index, num_logical_processors());
}

}  // namespace tessera::index
