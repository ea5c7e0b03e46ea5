// Set-up steps that a test cannot go on without. In a test body or a helper
// returning void, ASSERT_* ends the test when such a step fails; a helper that
// returns a value built from the step (or a fixture's constructor) cannot, so it
// checks the step with require_set_up, which stops the test program with the
// error's text and the caller's place instead of letting the helper read an empty
// result. CTest runs every test in a process of its own, so only the test that
// broke fails.
//
//   auto reader = reader::segment_reader_open(index, meta);
//   require_set_up(reader);
//   return std::move(*reader);
#pragma once

#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tessera/core/check.h"

namespace tessera::testing {

// The most detailed text an error of the engine or of the program offers.
template <typename E>
std::string set_up_error_text(const E& error) {
  if constexpr (requires { error.debug(); }) {
    return std::string(error.debug());
  } else if constexpr (requires { error.message(); }) {
    return std::string(error.message());
  } else {
    return std::string(error);
  }
}

// Stops the program with the error of `result`, if it holds one, and the caller's place.
template <typename T, typename E>
void require_set_up(const std::expected<T, E>& result, std::source_location where = std::source_location::current()) {
  if (result) return;
  core::abort_with(
      fmt::format("{}:{}: set-up failed: {}", where.file_name(), where.line(), set_up_error_text(result.error())));
}

// Stops the program when `value` is empty, naming `what` and the caller's place.
template <typename T>
void require_set_up(const std::optional<T>& value, std::string_view what,
                    std::source_location where = std::source_location::current()) {
  if (value) return;
  core::abort_with(fmt::format("{}:{}: set-up failed: no {}", where.file_name(), where.line(), what));
}

}  // namespace tessera::testing
