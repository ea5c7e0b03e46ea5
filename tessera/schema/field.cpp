/*
 * Appends a field number to the caller's text in debug form.
 */
#include "tessera/schema/field.h"

#include <iterator>

#include <fmt/format.h>

namespace tessera::schema {

void Field::debug_to(std::string& out) const { fmt::format_to(std::back_inserter(out), "Field({})", value); }

}  // namespace tessera::schema
