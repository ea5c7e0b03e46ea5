// Traditional/Simplified Chinese conversion over OpenCC's dictionaries.
//
// OpenCC stays the source of the tables: a `ScriptConverter` reads an OpenCC
// configuration through OpenCC itself, then copies each dictionary it names into
// a `PrefixDictionary` and converts with those, as OpenCC's converter does:
//  1. Segmentation (maximum matching): from the start, the longest key of the
//     segmentation dictionary that begins here is a segment of its own; the
//     characters between such matches form one segment together.
//  2. Each step of the conversion chain converts each segment on its own: from
//     the segment's start, the first dictionary of the step's group that has a
//     key beginning here (and ending within the segment) gives its longest such
//     key's first value; a character no dictionary matches is copied.
// When the segmentation dictionary is also the first of the first step's group
// (as in "t2s.json" and "s2t.json"), a matched segment is that key's value and
// the characters between matches skip that dictionary: it cannot match there.
// A configuration whose parts the copy does not know (another segmentation, a key
// that is not UTF-8) is converted by OpenCC's converter itself, text by text.
//
// Two process-wide converters, "t2s.json" (target zh-Hans) and "s2t.json" (target
// zh-Hant), each built the first time a text needs it and kept until the process
// ends; threads that need a converter while it is being built wait for it. After
// that, conversions run on any number of threads at once without a lock.
//
// Text that is not all Chinese passes through: Latin letters, digits and
// punctuation come out unchanged. Exactly which characters pass through whatever
// surrounds them is known from the copied tables: those that begin no key of any
// of them (`leaves_alone`); a well-formed text made of such characters converts to
// itself, since no step then matches anywhere in it. A malformed UTF-8 sequence becomes U+FFFD before
// conversion; NUL bytes are kept and end a segment. When a converter cannot be
// built (its configuration or dictionaries are missing), one Error line is logged
// under "trovia::idx_store" and its conversions return the text unchanged.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "src/kv_store/kv_store_error.h"

namespace opencc {
class Config;
class Converter;
}  // namespace opencc

namespace trovia::idx_store::tokenization {

class ScriptConverter {
 public:
  // The converter of the OpenCC configuration file at `config_path`; a Message
  // error with OpenCC's reason when OpenCC cannot load it.
  static std::expected<ScriptConverter, kv_store::KvStoreError> load(const std::string& config_path);

  ScriptConverter(ScriptConverter&&) noexcept;
  ScriptConverter& operator=(ScriptConverter&&) noexcept;
  ~ScriptConverter();

  // `text` converted.
  std::string convert(std::string_view text) const;

  // Whether the copied tables convert (false: OpenCC's converter does).
  bool uses_copied_tables() const noexcept { return tables_ != nullptr; }

  // Whether no key of the copied tables begins with `c`. Always false when
  // OpenCC's converter converts: its tables are not known.
  bool leaves_alone(char32_t c) const noexcept;

 private:
  struct Tables;
  ScriptConverter() = default;
  void convert_valid(std::string_view text, std::string& out) const;

  std::unique_ptr<opencc::Config> config_;
  std::shared_ptr<opencc::Converter> opencc_;
  std::unique_ptr<const Tables> tables_;
};

// The path of one of OpenCC's configurations in the folder the build was
// configured with ("t2s.json" -> ".../opencc/t2s.json").
std::string opencc_config_path(std::string_view name);

// Traditional characters and phrases to Simplified: 檔案 → 档案.
std::string to_simplified(std::string_view text);

// Simplified characters and phrases to Traditional: 档案 → 檔案.
std::string to_traditional(std::string_view text);

// Whether to_simplified leaves `c` alone wherever it stands: its converter's
// `leaves_alone`, or true when that converter could not be built (every text then
// passes unchanged).
bool to_simplified_leaves_alone(char32_t c);

}  // namespace trovia::idx_store::tokenization
