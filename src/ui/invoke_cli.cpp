/*
 * Carries one command from text arguments to a printed result and exit status. run_invocation
 * parses the arguments, dispatches the command and reports through a callback;
 * invoke_from_command_line turns that callback into a blocking wait and prints what arrives.
 */
#include "src/ui/invoke_cli.h"

#include <fmt/format.h>

#include <future>

#include "tessera/json/reader.h"

namespace trovia::ui {

InvokeLine classify_invoke_line(int argc, const char* const* argv) {
  if (argc < 2 || std::string_view(argv[1]) != "--invoke") return {};
  // The program and flag count too, so 3 means a name alone and 4 a name with arguments.
  return InvokeLine{true, argc == 3 || argc == 4};
}

void run_invocation(const DispatchFn& dispatch, std::string_view name, std::string_view args_json,
                    std::move_only_function<void(InvokeOutcome)> done) {
  auto args = tessera::json::parse(args_json);
  if (!args) {
    done(InvokeOutcome{2, fmt::format("trovia: the arguments are not JSON: {}", args.error().message())});
    return;
  }
  // Shared between the invocation, which the dispatcher takes only when it knows the
  // name, and the refusal of an unknown name here.
  auto finish = std::make_shared<std::move_only_function<void(InvokeOutcome)>>(std::move(done));
  Invocation invocation{std::string(name), std::move(*args), [finish](CommandReply r) {
                          (*finish)(r ? InvokeOutcome{0, std::move(*r)} : InvokeOutcome{1, std::move(r.error())});
                        }};
  // A false return means the dispatcher did not take the invocation, so its callback will not run
  // and the outcome is reported here.
  if (!dispatch(std::move(invocation))) (*finish)(InvokeOutcome{2, fmt::format("trovia: {}", command_not_found(name).error())});
}

int print_invoke_outcome(const InvokeOutcome& outcome, std::FILE* out, std::FILE* err) {
  fmt::print(outcome.status == 0 ? out : err, "{}\n", outcome.text);
  std::fflush(outcome.status == 0 ? out : err);
  return outcome.status;
}

InvokeOutcome unserved_invocation(std::string_view why) {
  // Going through reply_error gives the text the same form as a command's own rejection.
  return InvokeOutcome{1, reply_error(fmt::format("the command could not be served: {}", why)).error()};
}

int invoke_from_command_line(const DispatchFn& dispatch, std::string_view name, std::string_view args_json,
                             std::FILE* out, std::FILE* err) {
  // Shared with the task, which may still be inside set_value when get returns.
  auto done = std::make_shared<std::promise<InvokeOutcome>>();
  auto outcome = done->get_future();
  run_invocation(dispatch, name, args_json, [done](InvokeOutcome o) { done->set_value(std::move(o)); });
  // get blocks until the callback runs, so this must not be called on a thread the command needs
  // for its reply.
  return print_invoke_outcome(outcome.get(), out, err);
}

}  // namespace trovia::ui
