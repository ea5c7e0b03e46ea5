/*
 * Spreads batches of file entries over worker threads that add them to the index. add() sends a
 * batch into a bounded channel, each worker receives until the channel ends, and finish() ends it
 * and joins them.
 */
#include "src/walk_exec/parallel_adder.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "tessera/core/check.h"

namespace trovia::walk_exec {

std::size_t ParallelAdder::default_threads() {
  const std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  // One CPU is left free where possible: 8 CPUs give 4 threads, 3 give 2, and 1 or an unknown
  // count gives 1.
  return std::clamp<std::size_t>(cpus - 1, 1, 4);
}

ParallelAdder::ParallelAdder(CrawlIndex& index, bool replace, std::size_t threads) : index_(index), replace_(replace) {
  auto [sender, receiver] = tessera::core::bounded_channel<std::vector<idx_store::FileEntry>>(threads * 2);
  out_.emplace(std::move(sender));
  try {
    for (std::size_t i = 0; i < threads; ++i)
      workers_.emplace_back([this, in = receiver] {
        while (auto batch = in.recv()) index_.quick_add_document(*batch, replace_);
      });
  } catch (const std::system_error& e) {
    TESSERA_CHECK(false, std::string("cannot start the crawl's add threads: ") + e.what());
  }
}

ParallelAdder::~ParallelAdder() { finish(); }

void ParallelAdder::add(std::vector<idx_store::FileEntry> batch) {
  TESSERA_CHECK(out_.has_value(), "a batch handed over after the adds were finished");
  if (batch.empty()) return;
  (void)out_->send(std::move(batch));
}

// The sender must go before the joins, or workers would keep waiting for batches. A repeated call,
// as from the destructor, finds no workers left.
void ParallelAdder::finish() {
  out_.reset();  // the workers see the end of the channel once it is drained
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

}  // namespace trovia::walk_exec
