// Who may crawl, and how a crawl is told to stop.
//
// `stop_indexing` is the process-wide stop request: the reindex sets it, every
// crawl loop and the content thread test it and end early.
//
// On top of it every crawl (and the content thread it starts) holds a
// `CrawlRun`, a token of one run. Beginning a run supersedes every earlier run,
// so an old crawl that is still between two batches when the stop request has
// already been lifted again sees that it is no longer current and stops as
// well: at most one crawl adds documents at a time. A run counts as active from
// begin() until its token is destroyed; the reindex waits on that count (a
// signal, with an upper bound) instead of watching the document count.
//
// Concurrency: every member may be called from any thread. The generation and
// the stop flag are atomics read once per item; the active count sits behind
// the control's mutex with a condition variable for the waiters.
//
//   CrawlRun run = crawl_control().begin();
//   for (...) { if (run.cancelled()) break; ... }
//   // elsewhere: stop_indexing = true; crawl_control().wait_idle(10s);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace trovia::walk_exec {

// The stop request of every indexing task.
extern std::atomic<bool>& stop_indexing;

class CrawlControl;

// One run of a crawl or a content thread. Move-only; releasing it ends the run.
class CrawlRun {
 public:
  CrawlRun(CrawlRun&& other) noexcept;
  CrawlRun& operator=(CrawlRun&&) = delete;
  CrawlRun(const CrawlRun&) = delete;
  ~CrawlRun();

  // Whether the run is to end now: a stop was requested or a later crawl began.
  bool cancelled() const noexcept;
  // A second token of the same run (for the content thread a crawl starts): it
  // is cancelled together with this one and keeps the run active while it lives.
  CrawlRun share() const;

 private:
  friend class CrawlControl;
  CrawlRun(CrawlControl* control, std::uint64_t generation) : control_(control), generation_(generation) {}
  CrawlControl* control_;
  std::uint64_t generation_;
};

class CrawlControl {
 public:
  // Starts a run and supersedes every earlier one.
  CrawlRun begin();
  // Waits until no run is active, at most `limit`; true when none is.
  bool wait_idle(std::chrono::milliseconds limit);
  // Number of runs (tokens) alive.
  int active() const;
  // The generation of the newest run.
  std::uint64_t generation() const noexcept { return generation_.load(); }

 private:
  friend class CrawlRun;
  void enter();
  void leave();
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
};

// The process-wide control, never destroyed.
CrawlControl& crawl_control();

}  // namespace trovia::walk_exec
