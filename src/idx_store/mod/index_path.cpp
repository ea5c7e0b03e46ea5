/*
 * Derives the index folder and the one path form from which delete terms are built.
 */
#include "src/idx_store/mod/index_path.h"

#include <cstdint>
#include <span>

#include "src/utils/paths.h"

namespace trovia::idx_store {

std::string index_path() { return utils::cache_dir() + "/idx"; }

std::string normalize_index_path(std::string_view path, platform::PathStyle style) {
  // Separators go first: on Windows a doubled backslash becomes "//", which the second step can
  // then fold to "/".
  return utils::normalize_drive_path(platform::to_slash_separators(std::string(path), style));
}

tessera::schema::Term path_term(tessera::schema::Field path_field, std::string_view path, platform::PathStyle style) {
  // field_bytes only views this string, so it must outlive the building of the term.
  const std::string normalized = normalize_index_path(path, style);
  return tessera::schema::term_from_field_bytes(path_field, field_bytes(normalized));
}

}  // namespace trovia::idx_store
