// Cost of one invocation of get_theme through the dispatcher: name lookup, the
// task on the worker pool, the body (a shared read of the settings), the JSON
// reply and its hand-over to the waiting caller. Run with 1 and 8 callers at
// once over a pool of 4 workers, the production pool's smallest size.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "src/platform/credential_store.h"
#include "src/ui/dispatch.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace trovia;

struct Bench {
  tessera::testing::TempDir dir{"trovia-dispatch-bench"};
  user_setting::LazyUserSetting settings{dir.sub("preference.json")};
  ui::CommandEnv env{settings, std::make_shared<platform::MemoryCredentialStore>()};
  ui::CommandDispatcher dispatcher{env, tessera::core::executor_thread_pool(4, "bench-cmd").value()};
};

Bench& bench() {
  static Bench* b = new Bench();
  return *b;
}

void BM_DispatchGetTheme(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    auto done = std::make_shared<std::promise<ui::CommandReply>>();
    auto reply = done->get_future();
    const bool started = b.dispatcher.dispatch(ui::Invocation{
        "get_theme", tessera::json::Value::object(), [done](ui::CommandReply r) { done->set_value(std::move(r)); }});
    ui::CommandReply r = reply.get();
    if (!started || !r || *r != "0") state.SkipWithError("unexpected reply");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchGetTheme)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
