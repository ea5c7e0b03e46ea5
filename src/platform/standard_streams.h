// Making sure descriptors 0, 1 and 2 are open before anything else is opened, and
// setting standard output aside for a reply.
//
// A process started without them (as a desktop launcher may do) would otherwise
// get its first opened file as descriptor 1, and every console line would be
// written into that file.
#pragma once

#include <cstdio>

namespace trovia::platform {

// Opens the null device on each of the three standard descriptors that is closed.
void ensure_standard_streams() noexcept;

// Moves standard output to a new close-on-exec descriptor and points descriptor 1
// at standard error, so that whatever else the process prints there (log lines,
// notices) goes to standard error; the returned stream alone writes to the
// original standard output. Null when the system refused (standard output is then
// as it was). Called before anything is written to standard output.
std::FILE* set_aside_standard_output() noexcept;

}  // namespace trovia::platform
