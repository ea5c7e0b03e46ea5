// A process-wide cache of compiled globs, keyed by pattern text. Compiling a
// pattern the second time costs one hash lookup under a shared lock; failures are
// cached too. Bounded: when full it starts afresh.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "src/glob/glob.h"

namespace trovia::glob {

using CompiledGlob = std::expected<Glob, GlobError>;

// The compiled form of `pattern` (shared, never changed).
std::shared_ptr<const CompiledGlob> cached_glob(std::string_view pattern);

}  // namespace trovia::glob
