#include "src/ui/indexing_commands.h"

#include "src/idx_store/init/open_index.h"
#include "src/walk_metrics/walk_metrics.h"

namespace trovia::ui {

namespace {

class StoreDocumentCount : public walk_metrics::DocumentCountSource {
 public:
  explicit StoreDocumentCount(idx_store::IndexStore& store) : store_(store) {}
  std::uint64_t index_document_count() const override { return idx_store::index_document_count(store_); }

 private:
  idx_store::IndexStore& store_;
};

}  // namespace

CommandReply walk_metrics(CommandEnv& env, const Args&) {
  const StoreDocumentCount count(env.index_store());
  return walk_metrics::walk_metrics_reply_json(walk_metrics::read_walk_metrics(*env.walk_progress, count));
}

}  // namespace trovia::ui
