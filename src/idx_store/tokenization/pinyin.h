// Hanyu Pinyin readings of single characters: the primary reading, in plain
// letters without tone marks and with "ü" kept (文 "wen", 绿 "lü", 〇 "ling").
#pragma once

#include <string_view>

namespace trovia::idx_store::tokenization {

// The character's reading, or an empty view when it has none (Latin letters,
// digits, punctuation, most symbols). The view points into static data.
std::string_view pinyin_of(char32_t c) noexcept;

}  // namespace trovia::idx_store::tokenization
