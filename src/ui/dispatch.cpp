#include "src/ui/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "tessera/core/check.h"
#include "tessera/log/log.h"

namespace trovia::ui {

CommandReply command_not_found(std::string_view name) { return reply_error(fmt::format("command {} not found", name)); }

CommandDispatcher::CommandDispatcher(CommandEnv& env, std::shared_ptr<tessera::core::Executor> runtime,
                                     std::span<const Command> table)
    : env_(env), runtime_(std::move(runtime)) {
  TESSERA_CHECK(runtime_ != nullptr && !runtime_->is_single_thread(), "command dispatch needs a worker pool");
  for (const Command& c : table) bodies_.emplace(c.name, c.body);
}

bool CommandDispatcher::dispatch(Invocation&& invocation) const {
  auto it = bodies_.find(invocation.name);
  if (it == bodies_.end()) return false;
  runtime_->spawn([&env = env_, body = it->second, inv = std::move(invocation)]() mutable {
    CommandReply reply;
    try {
      reply = body(env, Args(inv.args, inv.name));
    } catch (const std::exception& e) {
      LOG_ERROR(kLogTarget, "command {} failed: {}", inv.name, e.what());
      reply = reply_error(e.what());
    }
    inv.reply(std::move(reply));
  });
  return true;
}

namespace {

// A dispatcher over app_command_env() on a pool of `threads`, never destroyed, like the
// environment: tasks may still run at exit.
const CommandDispatcher* new_process_dispatcher(unsigned threads) {
  auto pool = tessera::core::executor_thread_pool(threads, "command");
  if (!pool) tessera::core::abort_with("cannot start the command worker threads");
  return new CommandDispatcher(app_command_env(), std::move(*pool));
}

}  // namespace

bool invoke_dispatch(Invocation&& invocation) {
  // Some bodies block their thread for long (a keyring prompt, later a reindex),
  // so the pool is wider than the machine on small ones.
  static const CommandDispatcher* dispatcher =
      new_process_dispatcher(std::max(4u, std::thread::hardware_concurrency()));
  return dispatcher->dispatch(std::move(invocation));
}

bool command_line_dispatch(Invocation&& invocation) {
  static const CommandDispatcher* dispatcher = new_process_dispatcher(2);
  return dispatcher->dispatch(std::move(invocation));
}

}  // namespace trovia::ui
