// SHA-256 (FIPS 180-4), for the script hashes of the asset table.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace trovia::context {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

}  // namespace trovia::context
