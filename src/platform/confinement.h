// Confinement of a helper process that works on untrusted input (the PDF text
// helper): called first thing in the helper's main, before it reads a byte.
//
// After confine_helper_process() the process and anything it starts:
//   - can gain no privileges (no_new_privs: set-user-id bits and file
//     capabilities of a program it might run are ignored);
//   - cannot create sockets (socket, socketpair) nor run programs (execve,
//     execveat): a seccomp filter makes these calls fail with EPERM. Sockets it
//     was given (its standard input) keep working.
// The filter cannot be lifted again. The starting side (run_filter) adds the
// rest: an environment of its choosing, no descriptor but the three pipes, and
// memory, CPU and time limits.
#pragma once

#include <expected>
#include <system_error>

namespace trovia::platform {

std::expected<void, std::error_code> confine_helper_process();

}  // namespace trovia::platform
