// The engine version written into every file footer.
#pragma once

#include <cstdint>
#include <string>

namespace tessera {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::uint32_t index_format_version = 0;

  friend bool operator==(const Version&, const Version&) = default;
  // Version { major: 0, minor: 17, patch: 0, index_format_version: 4 }
  void debug_to(std::string& out) const;
};

// The index format this engine reads and writes.
inline constexpr std::uint32_t INDEX_FORMAT_VERSION = 4;

// The version of this engine: 0.17.0, index format 4.
inline constexpr Version VERSION{0, 17, 0, INDEX_FORMAT_VERSION};

}  // namespace tessera
