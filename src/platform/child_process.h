// Running a helper program as a filter under limits: its standard input is fed
// from memory, its standard output and error are collected, and it is stopped
// when it runs too long. Used for work on untrusted input that may crash or hang
// (PDF parsing), so that only the helper dies.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/process.h"

namespace trovia::platform {

struct ChildLimits {
  std::uint64_t address_space_bytes = std::uint64_t{1} << 30;  // RLIMIT_AS of the child
  std::uint64_t cpu_seconds = 10;                              // RLIMIT_CPU of the child
  std::chrono::milliseconds wall_time{10'000};                 // killed (SIGKILL) after this
  std::size_t max_output_bytes = std::size_t{64} << 20;        // killed when stdout grows past this
  // The child's whole environment, "NAME=value" each: none of this process's
  // variables (the session bus address among them) reach it.
  std::vector<std::string> environment;
};

struct ChildOutcome {
  enum class End : std::uint8_t { Exited, Signalled, TimedOut, OutputTooLong };
  End end = End::Exited;
  int code = 0;         // exit status, or the signal number
  std::string output;   // standard output (complete only when the child exited)
  std::string errors;   // standard error, at most 64 KiB
};

// Starts the program (no shell, no PATH search for names with a slash) with
// the given environment and no open descriptor but its standard input, output
// and error, applies the limits before sending it any byte, writes `input` to its standard input
// and closes it, and collects its output until it ends, the wall time passes or
// the output grows too long; the child is always reaped. Errors: it cannot be
// started.
std::expected<ChildOutcome, LaunchError> run_filter(const LaunchRequest& request, std::string_view input,
                                                    const ChildLimits& limits);

}  // namespace trovia::platform
