// `trovia --invoke NAME [ARGS]`: calls one command without the window and prints
// its reply, so the back end can be driven from a shell or a script.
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

int invoke_from_command_line(const DispatchFn& dispatch, std::string_view name, std::string_view args_json,
                             std::FILE* out, std::FILE* err);

}  // namespace trovia::ui
