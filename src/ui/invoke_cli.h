// `trovia --invoke NAME [ARGS]`: calls one command without the window and prints
// its reply, so the back end can be driven from a shell or a script.
//
// While the program runs, the command is handed to it over its single-instance
// channel (src/shell/single_instance.h) and answered there, by the program that
// holds the index; otherwise this process serves it. A command that can be served
// by neither (the channel fails, or the index is held by another process) is
// answered with an error, status 1.
//
// ARGS is the JSON argument object (default "{}"). The reply's JSON text goes to
// `out` followed by a line break, exit status 0; a rejection's JSON string goes
// to `err`, status 1; ARGS that is not JSON or a name that no command has gives
// a message on `err` and status 2. The program passes its standard output, set
// aside so that it holds the reply alone (log lines and notices go to standard
// error).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "src/ui/dispatch.h"

namespace trovia::ui {

using DispatchFn = std::function<bool(Invocation&&)>;

inline constexpr std::string_view kInvokeUsage =
    "usage: trovia --invoke NAME [ARGS]\n"
    "  calls the command NAME with the JSON object ARGS (default {}) and prints its reply\n";

// Whether the command line is an invocation ("--invoke" first), and whether it
// has its NAME and at most ARGS after it.
struct InvokeLine {
  bool invoking = false;
  bool well_formed = false;
};
InvokeLine classify_invoke_line(int argc, const char* const* argv);

// What one invocation came to: the exit status of `trovia --invoke` and the text it
// prints, the reply's JSON for 0, a rejection's JSON string for 1, a message for 2.
struct InvokeOutcome {
  int status = 0;
  std::string text;
};

// Runs the command `name` with `args_json` through `dispatch` and hands its outcome
// to `done`, at once for a name or arguments that are refused, else from the thread
// that replies. Never waits for the command.
void run_invocation(const DispatchFn& dispatch, std::string_view name, std::string_view args_json,
                    std::move_only_function<void(InvokeOutcome)> done);

// Prints an outcome as `trovia --invoke` does and returns its exit status.
int print_invoke_outcome(const InvokeOutcome& outcome, std::FILE* out, std::FILE* err);

// A command that could not reach the program: the message as a JSON string, status 1.
InvokeOutcome unserved_invocation(std::string_view why);

// run_invocation, waited for, then printed.
int invoke_from_command_line(const DispatchFn& dispatch, std::string_view name, std::string_view args_json,
                             std::FILE* out, std::FILE* err);

}  // namespace trovia::ui
