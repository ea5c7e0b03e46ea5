// The operations an index writer hands its worker threads.
#pragma once

#include <cstdint>

#include "tessera/schema/document.h"

namespace tessera::indexer {

// One document to add, stamped with the opstamp it was given when queued.
struct AddOperation {
  std::uint64_t opstamp = 0;
  schema::Document document;
};

}  // namespace tessera::indexer
