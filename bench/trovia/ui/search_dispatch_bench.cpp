// search_local_paginated through the dispatcher (argument decoding, the task on
// the worker pool, the search, the JSON reply and its hand-over) beside the
// same search_paginated called directly, on an index of TROVIA_BENCH_NAMES
// names (default 1 000 000). One name in a hundred holds the keyword, and those
// files exist, so that every hit is a record; the other paths are never hit.
// Each iteration times both, one after the other, in turns; the counters are the p50 and
// p99 of each, in microseconds, and the dispatcher's share of the p50.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/query/search_paginated.h"
#include "src/idx_store/utils/file_view.h"
#include "src/platform/credential_store.h"
#include "src/ui/dispatch.h"
#include "tessera/json/reader.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace trovia;

constexpr const char* kArgs = R"({"kw":"report","pageNo":2,"pageSize":20,"excludeExtOpt":"pdf,docx","sortField":"name",)"
                              R"("sortOrder":"asc"})";

std::size_t corpus_names() {
  const char* text = std::getenv("TROVIA_BENCH_NAMES");
  const long n = text != nullptr ? std::atol(text) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : 1'000'000;
}

class NoCommits : public idx_store::CommitPacer {
 public:
  bool pause(std::chrono::milliseconds) override { return false; }
};

struct Corpus {
  Corpus() {
    idx_store::StoreOptions options;
    options.pacer = std::make_shared<NoCommits>();
    options.request_reindex = [] {};
    store = std::move(idx_store::open_or_create_index(dir.sub("idx"), options).value());
    const std::string files = dir.sub("files");
    std::filesystem::create_directories(files);
    const char* exts[] = {"txt", "md", "pdf", "docx"};
    const std::size_t n = corpus_names();
    std::vector<idx_store::FileEntry> batch;
    for (std::size_t i = 0; i < n; ++i) {
      const char* ext = exts[i % 4];
      if (i % 100 == 0) {
        const std::string name = fmt::format("report_{}.{}", i, ext);
        std::ofstream(files + "/" + name) << i;
        batch.push_back({name, files + "/" + name, false, ext});
      } else {
        const std::string name = fmt::format("notes_{}_{}.{}", i % 977, i, ext);
        batch.push_back({name, fmt::format("/bench-absent/{}/{}", i % 1000, name), false, ext});
      }
      if (batch.size() == 10'000) {
        idx_store::quick_add_document(*store, std::move(batch));
        batch.clear();
      }
    }
    idx_store::quick_add_document(*store, std::move(batch));
    idx_store::commit_index(*store);
    env.index_store = [this]() -> idx_store::IndexStore& { return *store; };
  }

  tessera::testing::TempDir dir{"trovia-search-bench"};
  std::unique_ptr<idx_store::IndexStore> store;
  user_setting::LazyUserSetting settings{dir.sub("preference.json")};
  ui::CommandEnv env{settings, std::make_shared<platform::MemoryCredentialStore>()};
  ui::CommandDispatcher dispatcher{env, tessera::core::executor_thread_pool(4, "bench-cmd").value()};
};

Corpus& corpus() {
  static Corpus* c = new Corpus();
  return *c;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::ptrdiff_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[static_cast<std::size_t>(k)];
}

template <typename F>
double micros(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void BM_PagedSearchDispatchedAndDirect(benchmark::State& state) {
  Corpus& c = corpus();
  const tessera::json::Value args = tessera::json::parse(kArgs).value();
  idx_store::query::PagedSearchRequest request;
  request.kw = "report";
  request.page_no = 2;
  request.page_size = 20;
  request.exclude_ext_opt = "pdf,docx";
  request.sort_field = "name";
  request.sort_order = "asc";

  auto run_dispatched = [&] {
      auto done = std::make_shared<std::promise<ui::CommandReply>>();
      auto reply = done->get_future();
      c.dispatcher.dispatch(ui::Invocation{"search_local_paginated", args,
                                           [done](ui::CommandReply r) { done->set_value(std::move(r)); }});
      ui::CommandReply r = reply.get();
      if (!r || r->find("report_") == std::string::npos) {
        state.SkipWithError(("unexpected reply: " + (r ? *r : r.error()).substr(0, 300)).c_str());
      }
      benchmark::DoNotOptimize(r);
  };
  auto run_direct = [&] {
    auto result = idx_store::query::search_paginated(*c.store, request, 100);
    benchmark::DoNotOptimize(result);
  };
  // The first search of an index reads its files in; neither side pays for it.
  run_dispatched();
  run_direct();
  std::vector<double> dispatched, direct;
  bool dispatched_first = true;
  for (auto _ : state) {
    // Each goes first every other time, so that neither gains from the caches the other warmed.
    if (dispatched_first) {
      dispatched.push_back(micros(run_dispatched));
      direct.push_back(micros(run_direct));
    } else {
      direct.push_back(micros(run_direct));
      dispatched.push_back(micros(run_dispatched));
    }
    dispatched_first = !dispatched_first;
  }
  const double d50 = percentile(dispatched, 0.5), b50 = percentile(direct, 0.5);
  state.counters["dispatched_p50_us"] = d50;
  state.counters["dispatched_p99_us"] = percentile(dispatched, 0.99);
  state.counters["direct_p50_us"] = b50;
  state.counters["direct_p99_us"] = percentile(direct, 0.99);
  state.counters["dispatcher_share_pct"] = b50 > 0 ? (d50 - b50) / b50 * 100 : 0;
  state.counters["names"] = static_cast<double>(corpus_names());
}
BENCHMARK(BM_PagedSearchDispatchedAndDirect)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
