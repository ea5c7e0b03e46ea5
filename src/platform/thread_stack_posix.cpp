/*
 * Runs one function on a new pthread with a chosen stack size and blocks until it has finished.
 */
#include "src/platform/thread_stack.h"

#include <pthread.h>

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "tessera/core/check.h"

namespace trovia::platform {

namespace {

struct Job {
  std::string name;
  std::function<void()> work;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // Linux limits a thread name to 16 bytes with its NUL and rejects a longer one, hence the cut to
  // 15 in run_on_thread_with_stack.
  pthread_setname_np(pthread_self(), job->name.c_str());
  job->work();
  return nullptr;
}

}  // namespace

void run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name, std::function<void()> work) {
  Job job{std::string(name.substr(0, 15)), std::move(work)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  TESSERA_CHECK(rc == 0, fmt::format("cannot set a thread stack of {} bytes: {}", stack_bytes, std::strerror(rc)));
  pthread_t thread;
  rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  TESSERA_CHECK(rc == 0, fmt::format("cannot start thread {}: {}", job.name, std::strerror(rc)));
  // `job` lives on this stack and the thread uses it by pointer, so the join must come before
  // returning.
  pthread_join(thread, nullptr);
}

}  // namespace trovia::platform
