// UTF-8 validation for texts that come from the operating system (environment
// variables, file names), which are bytes that need not be valid text.
#pragma once

#include <string_view>

namespace trovia::utils {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace trovia::utils
