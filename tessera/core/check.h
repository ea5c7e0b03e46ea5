// The engine's one way to stop on a broken invariant.
//
//   TESSERA_CHECK(offset <= len, "offset past the end of the column");
//   core::abort_with("Managed file lock poisoned");
//
// Unlike `assert`, the check stays in Release builds: use it wherever the
// condition guards memory safety or the meaning of stored data. Conditions that
// depend on outside input (file bytes, arguments from callers) are not
// invariants: they return an error value instead.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tessera::core {

// Writes the message to standard error and stops the program.
[[noreturn]] inline void abort_with(std::string_view message) noexcept {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// Called by TESSERA_CHECK with the place of the failed check.
[[noreturn]] inline void check_failed(const char* condition, std::string_view message, const char* file,
                                      int line) noexcept {
  std::fprintf(stderr, "%s:%d: check failed: %s: %.*s\n", file, line, condition, static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tessera::core

#define TESSERA_CHECK(cond, message)                                                            \
  do {                                                                                          \
    if (!(cond)) [[unlikely]]                                                                   \
      ::tessera::core::check_failed(#cond, (message), __FILE__, __LINE__);                      \
  } while (false)
