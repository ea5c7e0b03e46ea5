// Confinement of a helper process that works on untrusted input (the PDF text
// helper): called first thing in the helper's main, before it reads a byte, and
// after every library it uses has been loaded.
//
// After confine_helper_process(readable) the process and anything it could start:
//   - cannot be inspected by other processes of the user (not dumpable: no
//     ptrace, no /proc/<pid>/mem, no core file) and can gain no privileges
//     (no_new_privs: set-user-id bits and file capabilities are ignored);
//   - may make only the system calls that reading its input, parsing it and
//     writing the result need (an allow-list of seccomp; every other call fails
//     with EPERM):
//       read, pread and their vector forms on any descriptor it holds;
//       write and writev on standard output and error only;
//       openat without write, create, truncate, append or temporary-file flags;
//       close, fstat/newfstatat/statx, lseek, getdents64, fcntl;
//       memory: brk, munmap, mremap, madvise, and mmap/mprotect without PROT_EXEC;
//       futex, signal masks and handlers, tgkill of itself (abort), exit;
//       clocks, getpid/gettid, getrandom, sysinfo, sched_yield, restart_syscall.
//     So no sockets of any family, no io_uring, no ptrace or process_vm_*, no
//     exec, fork or clone, no signals to other processes, no ioctl, no new code;
//   - may open files only for reading, and (where the kernel has Landlock) only
//     beneath the folders of `readable`: the rest of the file system cannot be
//     read, listed, written, created, linked or removed; where the kernel's
//     Landlock knows them, TCP binds and connects, abstract Unix sockets and
//     signals out of its domain are refused as well. A kernel without Landlock
//     leaves the read-only rule of openat alone in force.
// The confinement cannot be lifted again. The starting side (run_filter) adds the
// rest: an environment of its choosing, no descriptor but the three pipes, and
// memory, CPU and time limits.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <system_error>

namespace trovia::platform {

std::expected<void, std::error_code> confine_helper_process(std::span<const std::string_view> readable = {});

// Whether the kernel enforced the file-system rule of confine_helper_process
// (Landlock): asked of the running kernel, for tests and diagnostics.
bool kernel_restricts_file_access();

// Keeps the calling process from being inspected by other processes of the same
// user (ptrace, /proc/<pid>/mem, process_vm_readv) and from leaving a core file:
// the program holds account tokens in memory.
void keep_process_private();

}  // namespace trovia::platform
