// Warmer: keeps state per generation of searchers. Registered with the reader
// settings by weak reference; this program registers none.
#pragma once

#include <vector>

#include "tessera/core/error.h"
#include "tessera/reader/generation.h"

namespace tessera::reader {

class Searcher;

class Warmer {
 public:
  virtual ~Warmer() = default;
  // Prepares state for the searcher's generation.
  virtual Result<void> warm(const Searcher& searcher) = 0;
  // Drops the state of every generation not in `live`.
  virtual void collect_garbage(const std::vector<TrackedGeneration>& live) = 0;
};

}  // namespace tessera::reader
