// Traditional/Simplified Chinese conversion through OpenCC.
//
// Two process-wide converters, "t2s.json" (target zh-Hans) and "s2t.json" (target
// zh-Hant), each built the first time a text needs it and kept until the process
// ends; threads that need a converter while it is being built wait for it. After
// that, conversions run on any number of threads at once without a lock.
//
// Text that is not all Chinese passes through: Latin letters, digits and
// punctuation come out unchanged. A malformed UTF-8 sequence becomes U+FFFD before
// conversion. When a converter cannot be built (its configuration or dictionaries
// are missing), one Error line is logged under "trovia::idx_store" and its
// conversions return the text unchanged.
#pragma once

#include <string>
#include <string_view>

namespace trovia::idx_store::tokenization {

// Traditional characters and phrases to Simplified: 檔案 → 档案.
std::string to_simplified(std::string_view text);

// Simplified characters and phrases to Traditional: 档案 → 檔案.
std::string to_traditional(std::string_view text);

}  // namespace trovia::idx_store::tokenization
