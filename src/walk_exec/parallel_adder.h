// Hands the crawl's name batches to the index store from a few threads at once.
//
// Building a batch's documents (normalising the names) is most of the work of
// an add and happens before the store takes its writer lock, so several
// batches are built side by side while the crawl goes on reading. Adds carry no
// order: each path occurs in one batch only.
//
// Concurrency: add() and finish() are called by the crawl's thread only; the
// workers take batches from a bounded channel (add() waits when it is full, so
// at most a few batches are in memory). finish() (or destruction) waits until
// every batch handed over has reached the store.
#pragma once

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include "src/walk_exec/crawl_index.h"
#include "tessera/core/channel.h"

namespace trovia::walk_exec {

class ParallelAdder {
 public:
  ParallelAdder(CrawlIndex& index, bool replace, std::size_t threads = default_threads());
  ~ParallelAdder();
  ParallelAdder(const ParallelAdder&) = delete;
  ParallelAdder& operator=(const ParallelAdder&) = delete;

  void add(std::vector<idx_store::FileEntry> batch);
  void finish();

  // Up to 4, one less than the processors (the crawl's own thread reads).
  static std::size_t default_threads();

 private:
  CrawlIndex& index_;
  bool replace_;
  std::optional<tessera::core::Sender<std::vector<idx_store::FileEntry>>> out_;
  std::vector<std::thread> workers_;
};

}  // namespace trovia::walk_exec
