/*
 * Decodes records and arrays straight from a Cursor, without first building a Value for the
 * container. Each reading function peeks at the next byte to choose its path, then alternates
 * between a caller-supplied reader for one value and the cursor's step to the next. The first
 * error ends the work and is handed up, so a reader must consume exactly its own value for the
 * next step to find a comma or a closing bracket.
 */
#include "tessera/json/record.h"

#include <fmt/format.h>

#include "tessera/core/check.h"
#include "tessera/json/decode.h"

namespace tessera::json {
namespace {

const char* plural(std::size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

Error invalid_type_of_next(Cursor& in, std::string_view expecting) {
  auto first = in.peek();
  if (!first) return std::move(first.error());
  // A container is named by its kind alone: no need to read it.
  if (*first == '[') return invalid_type("sequence", expecting, in.peek_pos());
  if (*first == '{') return invalid_type("map", expecting, in.peek_pos());
  auto v = in.value();
  if (!v) return std::move(v.error());
  return invalid_type(*v, expecting);
}

Result<void> read_record(Cursor& in, const RecordForm& form, std::initializer_list<Field> fields) {
  // Each field owns one bit of the 64-bit `seen`, and shifting by 64 or more would be undefined.
  TESSERA_CHECK(fields.size() <= 64, "a record of more than 64 fields");
  auto first = in.peek();
  if (!first) return std::unexpected(std::move(first.error()));
  const Field* const field = fields.begin();
  const std::size_t n = fields.size();

  if (*first == '{') {
    std::uint64_t seen = 0;
    std::string key;
    Pos key_end;
    auto more = in.begin_object();
    while (more && *more) {
      if (auto r = in.key(key, key_end); !r) return r;
      std::size_t i = 0;
      while (i < n && field[i].name != key) ++i;
      if (i == n) {
        if (auto r = in.skip(); !r) return r;
      } else {
        const std::uint64_t bit = std::uint64_t{1} << i;
        // Tested before the value is read, so a repeated key is refused even when its value is bad
        // too.
        if (seen & bit) return std::unexpected(duplicate_field(key, key_end));
        seen |= bit;
        if (auto r = field[i].read(in); !r) return r;
      }
      more = in.next_member();
    }
    // The loop also ends on an error, which must not pass for a closing brace.
    if (!more) return std::unexpected(std::move(more.error()));
    for (std::size_t i = 0; i < n; ++i) {
      if (field[i].presence == Presence::Required && !(seen & (std::uint64_t{1} << i)))
        return std::unexpected(missing_field(field[i].name, in.here()));
    }
    return {};
  }

  if (*first == '[' && form.positional) {
    std::size_t count = 0;
    auto more = in.begin_array();
    while (more && *more) {
      // Elements past the last field are only counted for the message.
      if (auto r = count < n ? field[count].read(in) : in.skip(); !r) return r;
      ++count;
      more = in.next_element();
    }
    if (!more) return std::unexpected(std::move(more.error()));
    // The default SIZE_MAX clamps to n, so every element is needed: with two fields, `[7]` gives
    // count 1 < 2 and is refused. Presence plays no part in this form.
    const std::size_t min = form.min_elements < n ? form.min_elements : n;
    if (count < min || (count > n && form.extra == ExtraElements::NameRecord)) {
      return std::unexpected(
          invalid_length(count, fmt::format("{} with {} element{}", form.expecting, n, plural(n)), in.here()));
    }
    if (count > n)
      return std::unexpected(invalid_length(count, fmt::format("{} element{} in sequence", n, plural(n)), in.here()));
    return {};
  }

  // An array also lands here when the form is not positional.
  return std::unexpected(invalid_type_of_next(in, form.expecting));
}

Result<void> read_array(Cursor& in, std::string_view expecting, ReadAt element) {
  auto first = in.peek();
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first != '[') return std::unexpected(invalid_type_of_next(in, expecting));
  auto more = in.begin_array();
  while (more && *more) {
    if (auto r = element(in); !r) return r;
    more = in.next_element();
  }
  if (!more) return std::unexpected(std::move(more.error()));
  return {};
}

Result<void> check_well_formed(std::string_view text, ReadOptions options) {
  Cursor in(text, options);
  if (auto r = in.skip(); !r) return r;
  return in.finish();
}

}  // namespace tessera::json
