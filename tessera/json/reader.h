// Reading JSON text into a Value.
//
// Strict: the text must be one JSON value (RFC 8259) with nothing but white space
// (space, tab, line feed, carriage return) around it; a byte-order mark is not
// white space. Strings must be UTF-8. Arrays and objects may nest `max_depth`
// deep. Errors carry the place where the reader stood, counted as described in
// error.h, and are of category Syntax or Eof.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessera/json/error.h"
#include "tessera/json/value.h"

namespace tessera::json {

struct ReadOptions {
  // Containers open at once that a text may have: `[[1]]` has depth 2. One more
  // is refused with "recursion limit exceeded".
  std::uint32_t max_depth = 128;
};

// The value of the whole text.
Result<Value> parse(std::string_view text, ReadOptions options = {});

// One value from the start of `text` (after optional white space), stopping right
// after it; `consumed` receives the number of bytes it took. What follows is not
// looked at.
Result<Value> parse_prefix(std::string_view text, std::size_t& consumed, ReadOptions options = {});

}  // namespace tessera::json
