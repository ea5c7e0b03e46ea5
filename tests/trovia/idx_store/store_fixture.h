// A file index store in a temporary folder, for the tests of the index store and
// of the services built on it.
//
// The background commit thread runs its first cycle (a commit of the empty
// writer) and then ends, so nothing commits behind a test's back; the fixture
// waits for that cycle before handing the store out. Settings come from a
// preference file under a temporary application-data folder, never the user's.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/idx_store/init/open_index.h"
#include "src/idx_store/mod/index_path.h"
#include "tessera/collector/top_score_collector.h"
#include "tessera/log/log.h"
#include "tessera/query/term_query.h"
#include "tests/support/eventually.h"
#include "tests/support/set_up.h"
#include "tests/support/temp_dir.h"

namespace trovia::idx_store::testing {

// Points LOCALAPPDATA at a folder of the test program's own, once.
inline void use_temporary_app_data() {
  static tessera::testing::TempDir app_data("trovia-appdata");
  ::setenv("LOCALAPPDATA", app_data.str().c_str(), 1);
}

// Lets the loop run its first cycle, then ends it; `first_cycle` is ready then.
class OneCyclePacer final : public CommitPacer {
 public:
  bool pause(std::chrono::milliseconds) override {
    done_.set_value();
    return false;
  }
  void wait_first_cycle() { first_.wait(); }

 private:
  std::promise<void> done_;
  std::shared_future<void> first_ = done_.get_future().share();
};

// open_or_create_index with a commit loop that ends after its first cycle; on
// success the loop has let go of its writer handle when this returns, so the
// store's writer is the only holder of the folder's writer lock.
inline StoreResult open_quiet_store(const std::string& index_dir, StoreOptions options = {}) {
  use_temporary_app_data();
  auto pacer = std::make_shared<OneCyclePacer>();
  options.pacer = pacer;
  if (!options.request_reindex) options.request_reindex = [] {};
  auto opened = open_or_create_index(index_dir, options);
  if (opened) {
    pacer->wait_first_cycle();
    const bool released = tessera::testing::eventually([&] { return (*opened)->writer.use_count() == 1; });
    tessera::testing::require_set_up(released ? std::optional<bool>(true) : std::nullopt, "end of the commit loop");
  }
  return opened;
}

class StoreFixture {
 public:
  explicit StoreFixture(std::size_t searcher_count = 0) {
    StoreOptions options;
    options.searcher_count = searcher_count;
    auto opened = open_quiet_store(index_dir(), options);
    tessera::testing::require_set_up(opened);
    store_ = std::move(*opened);
  }

  IndexStore& store() { return *store_; }
  // Closes the store: its writer lets go of the folder's lock.
  void close() { store_.reset(); }
  std::string index_dir() const { return dir_.sub("idx"); }
  const tessera::testing::TempDir& dir() const { return dir_; }

 private:
  tessera::testing::TempDir dir_{"trovia-store"};
  std::unique_ptr<IndexStore> store_;
};

// The captured messages of one log target, in order.
inline std::vector<std::string> messages_of(tessera::log::ScopedCapture& capture, std::string_view target) {
  std::vector<std::string> out;
  for (auto& line : capture.appender().lines())
    if (line.target == target) out.push_back(std::move(line.message));
  return out;
}

// Makes the next commit that deletes from a committed segment fail: a folder
// stands on every name the segment's next delete-set file may take. Returns a
// function that takes the folders away again.
inline std::function<void()> block_delete_set_files(const std::string& index_dir, int opstamps = 200) {
  namespace fs = std::filesystem;
  std::vector<fs::path> squatters;
  for (const auto& entry : fs::directory_iterator(index_dir)) {
    if (entry.path().extension() != ".store") continue;
    for (int n = 0; n < opstamps; ++n) {
      fs::path squatter = fs::path(index_dir) / (entry.path().stem().string() + "." + std::to_string(n) + ".del");
      if (fs::create_directory(squatter)) squatters.push_back(std::move(squatter));
    }
  }
  return [squatters] {
    for (const auto& squatter : squatters) fs::remove(squatter);
  };
}

// The stored documents (as the searcher reads them back) whose path term is that
// of `path`, in the reader's current view.
inline std::vector<tessera::schema::Document> documents_of_path(IndexStore& store, std::string_view path) {
  auto searcher = acquire_searcher(store);
  tessera::query::TermQuery query(path_term(store.path_field, path), tessera::schema::IndexRecordOption::Basic);
  auto hits = searcher->search(query, tessera::collector::TopScoreCollector::with_limit(1000));
  tessera::testing::require_set_up(hits);
  std::vector<tessera::schema::Document> docs;
  for (const auto& hit : *hits) {
    auto doc = searcher->doc(hit.address);
    tessera::testing::require_set_up(doc);
    docs.push_back(std::move(*doc));
  }
  return docs;
}

// The text of a stored text field, or "<absent>".
inline std::string stored_text(const tessera::schema::Document& doc, tessera::schema::Field field) {
  const tessera::schema::Value* value = doc.get_first(field);
  if (value == nullptr) return "<absent>";
  if (const std::string* text = value->as_str()) return *text;
  return "<not text>";
}

}  // namespace trovia::idx_store::testing
