/*
 * Adapts the crawl's work to the command interface. The two commands that start work first refuse
 * in a process that ends with its reply, then launch the run or the rebuild and answer null; the
 * third only reads progress. Small adapter classes give the indexing code the store's document
 * count and a way to emit events.
 */
#include "src/ui/indexing_commands.h"

#include <thread>

#include "src/idx_store/init/open_index.h"
#include "src/indexing/events.h"
#include "src/walk_metrics/walk_metrics.h"
#include "tessera/log/log.h"

namespace trovia::ui {

namespace {

class StoreDocumentCount : public walk_metrics::DocumentCountSource {
 public:
  explicit StoreDocumentCount(idx_store::IndexStore& store) : store_(store) {}
  std::uint64_t index_document_count() const override { return idx_store::index_document_count(store_); }

 private:
  idx_store::IndexStore& store_;
};

// The reindex's events, sent through the application to its pages.
class AppEvents : public indexing::EventEmitter {
 public:
  explicit AppEvents(AppHandle* app) : app_(app) {}
  void emit(std::string_view event, const indexing::EventMessage& message) override {
    // Without an application the event is dropped, so the reindex runs the same with no pages to
    // tell.
    if (app_ != nullptr) app_->emit(event, indexing::event_message_json(message));
  }

 private:
  AppHandle* app_;
};

}  // namespace

CommandReply start_indexing(CommandEnv& env, const Args&) {
  if (!env.outlives_reply) return reply_error(kNeedsRunningProgramText);
  {
    // Testing and setting the flag under one lock lets only one of two simultaneous calls go on to
    // start the thread.
    std::lock_guard lock(env.indexing_started_lock);
    if (env.indexing_started) {
      LOG_INFO(kLogTarget, "Indexing already started, skipping...");
      return reply_null();
    }
    LOG_INFO(kLogTarget, "Frontend ready, starting indexing...");
    env.indexing_started = true;
  }
  // Copies: the thread may outlive the command's environment in a test.
  std::thread([run = env.indexing_run, options = env.indexing_options] { run(options); }).detach();
  return reply_null();
}

CommandReply reindex(CommandEnv& env, const Args&) {
  if (!env.outlives_reply) return reply_error(kNeedsRunningProgramText);
  env.reindex_run(std::make_shared<AppEvents>(env.app), env.indexing_options);
  return reply_null();
}

CommandReply walk_metrics(CommandEnv& env, const Args&) {
  const StoreDocumentCount count(env.index_store());
  return walk_metrics::walk_metrics_reply_json(walk_metrics::read_walk_metrics(*env.walk_progress, count));
}

}  // namespace trovia::ui
