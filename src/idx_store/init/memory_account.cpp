/*
 * Gathers memory figures from the allocator, the page pool, a stored segmenter size and optionally
 * the reader, and writes them as text to a file named by the environment. report_memory_account
 * checks the variable before memory_account collects anything.
 */
#include "src/idx_store/init/memory_account.h"

#include <atomic>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "src/platform/allocator.h"
#include "src/platform/environment.h"
#include "tessera/core/page_pool.h"

namespace trovia::idx_store {

namespace {

// Stays 0 until the segmenter has been built. Relaxed order is enough, as no other data is
// published through this number.
std::atomic<std::size_t> segmenter_heap{0};

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

void note_segmenter_heap(std::size_t bytes) { segmenter_heap.store(bytes, std::memory_order_relaxed); }

std::string memory_account(const tessera::reader::IndexReader* reader) {
  const platform::AllocatorUsage heap = platform::allocator_usage();
  std::string out = fmt::format("allocator: heaps {:.1f} MiB, in use {:.1f} MiB, own mappings {:.1f} MiB\n",
                                mib(heap.heap_bytes), mib(heap.in_use_bytes), mib(heap.mapped_bytes));
  out += fmt::format("page pool: {:.1f} MiB\n", mib(tessera::core::page_pool::pooled_bytes()));
  out += fmt::format("segmenter word table: {:.1f} MiB\n", mib(segmenter_heap.load(std::memory_order_relaxed)));
  if (reader != nullptr) {
    // One lease serves both figures, so segments and documents describe the same searcher.
    const tessera::reader::SearcherLease lease = reader->lease_searcher();
    out += fmt::format("reader: {} segments, {} documents, {} searchers a generation\n",
                       lease->segment_readers().size(), lease->num_docs(), reader->searcher_count());
  }
  return out;
}

void report_memory_account(const tessera::reader::IndexReader* reader) {
  const std::optional<std::string> path = platform::process_environment().get(kMemoryReportVariable);
  if (!path || path->empty()) return;
  const std::string part = *path + ".part";
  {
    // The inner scope closes the stream, flushing it, before the rename. If opening or writing
    // fails, the return leaves the previous report in place.
    std::ofstream out(part, std::ios::trunc);
    out << memory_account(reader);
    if (!out) return;
  }
  // Whoever reads the report never sees half of one.
  std::rename(part.c_str(), path->c_str());
}

}  // namespace trovia::idx_store
