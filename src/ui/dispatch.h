// Command dispatch: matches an invocation's name against a command table and runs
// the body as one task on a pool of worker threads.
//
// Concurrency: dispatch() never waits for a body; it only looks the name up and
// queues the task. Tasks of different invocations run at the same time and end
// in any order; each sends exactly one reply through its invocation's channel
// (a body that throws is replied as an error with the exception's text). The
// dispatcher holds no mutable state: any thread may call dispatch() at any time.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "src/ui/command_table.h"
#include "tessera/core/executor.h"
#include "tessera/json/value.h"

namespace trovia::ui {

// One call of the front end: the command's name, its argument value and the
// channel that takes its one reply.
struct Invocation {
  std::string name;
  tessera::json::Value args;
  std::move_only_function<void(CommandReply)> reply;
};

// The rejection of a name that no command carries.
CommandReply command_not_found(std::string_view name);

class CommandDispatcher {
 public:
  // The environment and the runtime must outlive every task started.
  CommandDispatcher(CommandEnv& env, std::shared_ptr<tessera::core::Executor> runtime,
                    std::span<const Command> table = command_table());

  // True when the name is a command's, byte for byte: the invocation has then
  // been moved into its task. False leaves the invocation with the caller, which
  // rejects it (command_not_found).
  bool dispatch(Invocation&& invocation) const;

 private:
  CommandEnv& env_;
  std::shared_ptr<tessera::core::Executor> runtime_;
  std::unordered_map<std::string_view, CommandBody> bodies_;
};

// The process's dispatcher over app_command_env() and its own worker pool.
bool invoke_dispatch(Invocation&& invocation);

// The dispatcher of a process that runs one command from its command line
// (`trovia --invoke`): over app_command_env() too, on a pool of two threads, as one
// command needs no more.
bool command_line_dispatch(Invocation&& invocation);

}  // namespace trovia::ui
