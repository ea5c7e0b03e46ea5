// Where the file index lives, and the one form of a path inside it.
//
// A path is written to and deleted from the index as
//   to_slash_separators (platform: "\" becomes "/" on Windows only), then
//   normalize_drive_path (ASCII first letter upper-cased, "//" becomes "/"),
// so C:\Data\a.txt and c:/Data/a.txt are one document "C:/Data/a.txt" on Windows,
// and a Linux name holding "\" keeps it. The delete term of a path is the bytes
// term of `path` over exactly those bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "src/platform/index_separators.h"
#include "tessera/schema/field.h"
#include "tessera/schema/term.h"

namespace trovia::idx_store {

// app_data_dir() + "/troviacachedata/idx".
std::string index_path();

// The form of `path` stored in the `path` field.
std::string normalize_index_path(std::string_view path,
                                 platform::PathStyle style = platform::kNativePathStyle);

// The bytes of `text` as a bytes field (path, is_dir) holds them.
inline std::span<const std::uint8_t> field_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The term that names every document of `path` (normalised here) in `path_field`.
tessera::schema::Term path_term(tessera::schema::Field path_field, std::string_view path,
                                platform::PathStyle style = platform::kNativePathStyle);

}  // namespace trovia::idx_store
