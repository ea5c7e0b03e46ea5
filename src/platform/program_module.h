// Modules of the program: shared objects beside the program file that hold what only some
// starts or some features use, with the libraries they need, so that a start which does
// not use them never maps those libraries. Each module is loaded on its first use,
// through the one checked loader here:
//
//   - the file is "<name>.so" in the folder of the running program (the real path of
//     /proc/self/exe);
//   - it is opened once, without following a link, and loaded through that descriptor,
//     so that the file checked is the file loaded;
//   - it must be a regular file owned by the owner of the program's file (or by root)
//     and writable by nobody else;
//   - it must declare, in its build symbol (a const char[]), the build of this program:
//     a module left from another build is refused, not run.
//
// A refused or missing module is an error text naming the file and the reason; the
// feature that needed it reports that text at its use. A loaded module stays loaded,
// with the descriptor it was loaded through, until the process ends.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace trovia::platform {

// What the loader needs to know of one module.
struct ProgramModule {
  std::string_view file;         // "trovia-network.so", beside the program
  std::string_view description;  // "network module", for error texts
  const char* build_symbol;      // const char[]: the build the module belongs to
  const char* entry_symbol;      // what the caller takes from the module
};

// The build this program is; its modules declare the same.
std::string_view program_build() noexcept;

// Loads the module at `path` if it passes the checks above for the program file
// `program` and declares the build `build`: the address of its entry symbol, or why it
// was refused ("the <description> <path> <why>").
std::expected<void*, std::string> load_checked_module(const std::string& path, const std::string& program,
                                                      std::string_view build, const ProgramModule& module);

// Loads `module` from the folder of the running program, checked against this
// program's file and build.
std::expected<void*, std::string> load_program_module(const ProgramModule& module);

// The table of calls `Module` exports as its entry symbol, a `const Calls`: loaded on
// the first call in the process (from any thread), and the same answer, the table or why
// the module could not be loaded, at every later call.
template <const ProgramModule& Module, typename Calls>
const std::expected<const Calls*, std::string>& program_module_calls() {
  static const std::expected<const Calls*, std::string> calls = []() -> std::expected<const Calls*, std::string> {
    auto entry = load_program_module(Module);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return static_cast<const Calls*>(*entry);
  }();
  return calls;
}

}  // namespace trovia::platform

// In the one source of a module that holds its table of calls: the two symbols the
// loader looks up, <prefix>_build (the build, TROVIA_PROGRAM_BUILD, which the module's
// compilation defines) and <prefix>_calls (a `const Calls` of the calls given).
#define TROVIA_PROGRAM_MODULE_SYMBOLS(prefix, Calls, ...)   \
  extern "C" {                                              \
  extern const char prefix##_build[];                       \
  extern const Calls prefix##_calls;                        \
  const char prefix##_build[] = TROVIA_PROGRAM_BUILD;       \
  const Calls prefix##_calls{__VA_ARGS__};                  \
  }
