// The state store as the crawl and the indexing run use it: a failing read or
// write is a broken invariant and stops the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trovia::walk_exec {

std::optional<std::string> state_get(std::string_view key);
void state_set(std::string_view key, std::string_view value);

}  // namespace trovia::walk_exec
