// The warming of new generations and the background collection that tells the
// warmers when generations have gone out of use. Without live warmers nothing
// runs: no thread is started and no executor is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/reader/generation.h"
#include "tessera/reader/searcher.h"
#include "tessera/reader/warmer.h"

namespace tessera::reader {

class ReaderWarming : public std::enable_shared_from_this<ReaderWarming> {
 public:
  ReaderWarming(std::size_t warming_thread_count, std::vector<std::weak_ptr<Warmer>> warmers,
                GenerationInventory inventory)
      : warming_thread_count_(warming_thread_count), warmers_(std::move(warmers)), inventory_(std::move(inventory)) {}

  // Runs every live warmer on the first searcher of a new generation; the first
  // error is returned. Starts the collection thread on first need.
  Result<void> warm_generation(const Searcher& searcher);

  // One collection step (the collection thread runs it every second).
  void collect_step();

  bool gc_thread_started() const;

 private:
  std::vector<std::shared_ptr<Warmer>> prune_warmers();  // mutex held

  mutable std::mutex mutex_;
  std::size_t warming_thread_count_;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  bool gc_thread_started_ = false;
  std::unordered_set<std::uint64_t> warmed_generation_numbers_;
  GenerationInventory inventory_;
};

}  // namespace tessera::reader
