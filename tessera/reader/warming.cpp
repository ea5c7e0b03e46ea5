/*
 * Runs the registered warmers on new searchers and tells them when warmed generations have gone.
 * warm_generation starts a background thread the first time it finds a live warmer, and that
 * thread calls collect_step about once a second. Both work under one mutex on the warmer list and
 * the set of warmed generation numbers, so a collection waits while a warming runs.
 */
#include "tessera/reader/warming.h"

#include <chrono>
#include <exception>
#include <thread>
#include <variant>

#include "tessera/core/executor.h"
#include "tessera/core/threads.h"
#include "tessera/log/log.h"

namespace tessera::reader {

namespace {

std::string failure_text(std::exception_ptr failure) {
  // An exception_ptr cannot be inspected directly; rethrowing it is the way to reach its message.
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return fmt::format("Any {{ message: \"{}\" }}", e.what());
  } catch (...) {
    return "Any { .. }";
  }
}

void warmer_gc_run(std::weak_ptr<ReaderWarming> weak) {
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    // Ticks advance from the previous tick and not from the end of the step, so the time a step
    // takes does not add to the interval.
    next_tick += std::chrono::seconds(1);
    std::this_thread::sleep_until(next_tick);
    // The strong reference lasts for one step only, so the sleeping thread does not keep the
    // ReaderWarming alive.
    if (auto warming = weak.lock()) warming->collect_step();
  }
}

}  // namespace

// The caller must hold mutex_. The returned shared pointers keep the warmers alive while they are
// used, even if their owners drop them meanwhile.
std::vector<std::shared_ptr<Warmer>> ReaderWarming::prune_warmers() {
  std::vector<std::shared_ptr<Warmer>> live;
  std::vector<std::weak_ptr<Warmer>> kept;
  for (const auto& weak : warmers_) {
    if (auto warmer = weak.lock()) {
      kept.push_back(warmer);
      live.push_back(std::move(warmer));
    }
  }
  warmers_ = std::move(kept);
  return live;
}

bool ReaderWarming::gc_thread_started() const {
  std::lock_guard lock(mutex_);
  return gc_thread_started_;
}

Result<void> ReaderWarming::warm_generation(const Searcher& searcher) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Warmer>> live = prune_warmers();
  if (live.empty()) return {};

  if (!gc_thread_started_) {
    auto started = core::spawn_detached(std::string(core::kWarmGcThread),
                                        [weak = weak_from_this()] { warmer_gc_run(weak); });
    if (!started) return std::unexpected(TesseraError::system_error("Failed to spawn warmer GC thread"));
    // Set only after the thread has started, so a failed spawn is tried again by the next call.
    gc_thread_started_ = true;
  }
  // Recorded before the warmers run, so that state left by a warming that fails partway is still
  // collected once the generation is gone.
  warmed_generation_numbers_.insert(searcher.generation().generation_number);

  // No more threads than warmers: 4 configured threads and 2 warmers give 2. The count is taken
  // before live is moved into the map below.
  const std::size_t threads = std::min(warming_thread_count_, live.size());
  std::shared_ptr<core::Executor> executor;
  if (threads <= 1) {
    executor = core::executor_single_thread();
  } else {
    executor = TESSERA_TRY(core::executor_thread_pool(threads, core::kWarmThreadPrefix));
  }
  auto warmed = core::executor_map(
      *executor,
      [&searcher](const std::shared_ptr<Warmer>& warmer) -> Result<std::monostate> {
        TESSERA_TRY_VOID(warmer->warm(searcher));
        return std::monostate{};
      },
      std::move(live));
  if (!warmed) return std::unexpected(std::move(warmed).error());
  return {};
}

void ReaderWarming::collect_step() {
  std::lock_guard lock(mutex_);
  try {
    std::vector<TrackedGeneration> live_records = inventory_.list_live();
    std::unordered_set<std::uint64_t> live_numbers;
    for (const auto& record : live_records) live_numbers.insert(record->generation_number);
    bool all_live = true;
    for (std::uint64_t number : warmed_generation_numbers_) {
      if (!live_numbers.contains(number)) {
        all_live = false;
        break;
      }
    }
    // Warmers are called only when a warmed generation has gone. With 3 and 4 warmed and 4 and 5
    // live, 3 is missing, so they run and the set becomes 4 and 5.
    if (all_live) return;
    for (const auto& warmer : prune_warmers()) warmer->collect_garbage(live_records);
    // Replaced only after every warmer has returned; if one throws, the old set stays and the next
    // tick tries again.
    warmed_generation_numbers_ = std::move(live_numbers);
  } catch (...) {
    // An exception leaving the function would end the whole process from the background thread, so
    // it is logged here and the ticks go on.
    LOG_ERROR("tessera::reader::warming", "Panic in Warmer GC {}", failure_text(std::current_exception()));
  }
}

}  // namespace tessera::reader
