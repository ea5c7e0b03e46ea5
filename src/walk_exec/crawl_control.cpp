/*
 * Counts live run tokens and lets a waiter block until none is left. begin() and share() raise the
 * count before building a token, and the token's destructor lowers it.
 */
#include "src/walk_exec/crawl_control.h"

#include <utility>

namespace trovia::walk_exec {

std::atomic<bool>& stop_indexing = *new std::atomic<bool>(false);

// The source is left with a null control, so its destructor does not lower the count a second
// time.
CrawlRun::CrawlRun(CrawlRun&& other) noexcept
    : control_(std::exchange(other.control_, nullptr)), generation_(other.generation_) {}

CrawlRun::~CrawlRun() {
  if (control_) control_->leave();
}

bool CrawlRun::cancelled() const noexcept {
  return stop_indexing.load() || control_ == nullptr || control_->generation_.load() != generation_;
}

CrawlRun CrawlRun::share() const {
  if (control_) control_->enter();
  return CrawlRun(control_, generation_);
}

CrawlRun CrawlControl::begin() {
  enter();
  // fetch_add returns the old value: the first run gets 1, equal to the stored generation until
  // the next begin().
  return CrawlRun(this, generation_.fetch_add(1) + 1);
}

void CrawlControl::enter() {
  std::lock_guard lock(mutex_);
  ++active_;
}

void CrawlControl::leave() {
  std::lock_guard lock(mutex_);
  if (--active_ == 0) idle_.notify_all();
}

bool CrawlControl::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return active_ == 0; });
}

int CrawlControl::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

CrawlControl& crawl_control() {
  static CrawlControl* control = new CrawlControl();
  return *control;
}

}  // namespace trovia::walk_exec
