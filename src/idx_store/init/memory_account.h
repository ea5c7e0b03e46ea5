// The program's own account of its largest holders of memory, for whoever
// measures its resident size from outside (bench/trovia/memory): the allocator's
// heaps, the engine's page pool, the segmenter's word table and the index
// reader's view. Written to the file named by TROVIA_MEMORY_REPORT, when that is
// set, each time the background commit has given memory back (the start of
// every idle spell); without it nothing is gathered.
//
//   allocator: heaps 41.2 MiB, in use 30.1 MiB, own mappings 4.0 MiB
//   page pool: 0.0 MiB
//   segmenter word table: 24.8 MiB
//   reader: 12 segments, 175004 documents, 2 searchers a generation
//
// Threads: note_segmenter_heap runs once, where the segmenter is built; the rest
// on the background commit's thread.
#pragma once

#include <cstddef>
#include <string>

#include "src/idx_store/mod/index_store.h"

namespace trovia::idx_store {

inline constexpr const char* kMemoryReportVariable = "TROVIA_MEMORY_REPORT";

// The allocator's bytes in use (own mappings included) that building the
// segmenter took.
void note_segmenter_heap(std::size_t bytes);

// The account as the lines above; the reader's line only with a `reader`.
std::string memory_account(const tessera::reader::IndexReader* reader);

// Writes memory_account to the file named by TROVIA_MEMORY_REPORT (replacing
// it), when that variable is set.
void report_memory_account(const tessera::reader::IndexReader* reader);

}  // namespace trovia::idx_store
