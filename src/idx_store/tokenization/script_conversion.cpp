/*
 * Loads converters from OpenCC configurations and runs text through copies of their dictionaries.
 * Loading flattens the segmentation and every chain step into lists of shared prefix dictionaries;
 * if that fails, the converter keeps OpenCC's own object and uses it for each text. A conversion
 * first repairs malformed UTF-8, then splits at NUL bytes, cuts each piece into segments and sends
 * each segment through the chain. The tables do not change after loading, and the working strings
 * are local to each call.
 */
#include "src/idx_store/tokenization/script_conversion.h"

#include <opencc/Config.hpp>
#include <opencc/Conversion.hpp>
#include <opencc/ConversionChain.hpp>
#include <opencc/Converter.hpp>
#include <opencc/Dict.hpp>
#include <opencc/DictEntry.hpp>
#include <opencc/DictGroup.hpp>
#include <opencc/Exception.hpp>
#include <opencc/Lexicon.hpp>
#include <opencc/MaxMatchSegmentation.hpp>
// OpenCC's headers define VERSION, a name the engine's version header uses.
#undef VERSION

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "src/idx_store/tokenization/prefix_dictionary.h"
#include "tessera/core/utf8.h"
#include "tessera/json/utf8.h"
#include "tessera/log/log.h"

namespace trovia::idx_store::tokenization {

namespace {

constexpr std::string_view kTarget = "trovia::idx_store";

using Dictionaries = std::vector<std::shared_ptr<const PrefixDictionary>>;

// The first characters of the keys of a converter's dictionaries: a bit per
// character of the Basic Multilingual Plane, a sorted list for the others.
class KeyStarts {
 public:
  void add(std::string_view key) {
    const std::int32_t cp = tessera::core::decode_utf8(key, 0).code_point;
    if (cp < 0) return;  // the copy refuses such a key
    const auto c = static_cast<char32_t>(cp);
    if (c < kPlane) {
      // 0x6A94 is 27284, so it sets bit 20 of word 426 (426 * 64 = 27264).
      plane_[c / 64] |= std::uint64_t{1} << (c % 64);
    } else if (auto at = std::lower_bound(beyond_.begin(), beyond_.end(), c); at == beyond_.end() || *at != c) {
      // Inserting at the lower bound keeps the list sorted and free of duplicates, as the binary
      // search in contains requires.
      beyond_.insert(at, c);
    }
  }

  bool contains(char32_t c) const noexcept {
    if (c < kPlane) return (plane_[c / 64] >> (c % 64)) & 1;
    return std::binary_search(beyond_.begin(), beyond_.end(), c);
  }

 private:
  static constexpr char32_t kPlane = 0x10000;
  // 1024 words, all zero at first, so no character counts as a key start until it is added.
  std::vector<std::uint64_t> plane_ = std::vector<std::uint64_t>(kPlane / 64);
  std::vector<char32_t> beyond_;
};

// Copies OpenCC dictionaries into prefix dictionaries, once per distinct table:
// a configuration names the phrase table twice (segmentation and conversion).
class TableCopier {
 public:
  explicit TableCopier(KeyStarts& starts) : starts_(starts) {}

  // The leaves of `dict` in the order a group tries them, their keys' first
  // characters noted; false when one cannot be copied.
  bool add(const opencc::DictPtr& dict, Dictionaries& out) {
    if (dict == nullptr) return false;
    // Groups may be nested. The recursion appends their leaves in order, and that order decides
    // which dictionary wins in first_match.
    if (const auto* group = dynamic_cast<const opencc::DictGroup*>(dict.get())) {
      for (const opencc::DictPtr& inner : group->GetDicts())
        if (!add(inner, out)) return false;
      return true;
    }
    std::vector<PrefixDictionary::Entry> entries;
    const opencc::LexiconPtr lexicon = dict->GetLexicon();
    if (lexicon == nullptr) return false;
    entries.reserve(lexicon->Length());
    for (const auto& entry : *lexicon) {
      // The entry holds its own strings, so the copy does not depend on the lexicon afterwards.
      entries.emplace_back(entry->Key(), entry->GetDefault());
      starts_.add(entries.back().first);
    }
    for (const auto& [seen, copy] : copies_) {
      // Tables are compared by content. Equal tables get the same pointer, which load relies on
      // when it compares the segmentation's dictionary with the first step's.
      if (seen == entries) {
        out.push_back(copy);
        return true;
      }
    }
    auto built = PrefixDictionary::build(entries);
    if (!built) return false;
    auto copy = std::make_shared<const PrefixDictionary>(std::move(*built));
    // The entries are kept so that later tables can be compared with them; they may be moved only
    // now, after build has read them.
    copies_.emplace_back(std::move(entries), copy);
    out.push_back(std::move(copy));
    return true;
  }

 private:
  KeyStarts& starts_;
  std::vector<std::pair<std::vector<PrefixDictionary::Entry>, std::shared_ptr<const PrefixDictionary>>> copies_;
};

// The longest match of the first dictionary of `dicts[first..]` that has one.
std::size_t first_match(const Dictionaries& dicts, std::size_t first, std::string_view text, std::size_t at,
                        std::size_t end, std::string_view& value) noexcept {
  // Order comes before length: a 3-byte match in an earlier dictionary wins over a 6-byte match in
  // a later one. Keys are never empty, so a length of 0 can only mean no match.
  for (std::size_t d = first; d < dicts.size(); ++d)
    if (std::size_t length = dicts[d]->match(text, at, end, value)) return length;
  return 0;
}

std::size_t character_length(std::string_view text, std::size_t at) noexcept {
  return tessera::core::decode_utf8(text, at).length;
}

// One conversion step over one segment, from dictionary `first` of its group on.
void convert_segment(const Dictionaries& group, std::size_t first, std::string_view segment, std::string& out) {
  for (std::size_t at = 0; at < segment.size();) {
    std::string_view value;
    if (std::size_t length = first_match(group, first, segment, at, segment.size(), value)) {
      out += value;
      // Advances by the length of the key, not of its value, which may differ.
      at += length;
    } else {
      const std::size_t one = character_length(segment, at);
      out.append(segment, at, one);
      at += one;
    }
  }
}

kv_store::KvStoreError load_error(const std::string& config_path, std::string_view why) {
  std::string message = "OpenCC configuration " + config_path + ": " + std::string(why);
  return kv_store::KvStoreError(kv_store::KvStoreErrorKind::Message, message, message);
}

}  // namespace

// Filled once by load and const from then on. The dictionaries are shared pointers, so one copy
// can serve both the segmentation and a chain step.
struct ScriptConverter::Tables {
  Dictionaries segmentation;         // tried in order, the first match holds
  std::vector<Dictionaries> chain;   // each step's group
  // The segmentation's only dictionary is the first of the first step's group.
  bool segmentation_leads_first_step = false;
  // Of every dictionary above.
  KeyStarts key_starts;

  // The chain over one segment; `matched` is the segmentation's value for a
  // matched segment.
  void convert(std::string_view segment, const std::string_view* matched, std::string& out) const {
    const bool skip_first = segmentation_leads_first_step;
    // With a single step the result goes straight to `out`, without the intermediate strings that
    // a longer chain needs.
    if (chain.size() == 1) {
      if (skip_first && matched != nullptr) {
        out += *matched;
      } else {
        convert_segment(chain[0], skip_first ? 1 : 0, segment, out);
      }
      return;
    }
    std::string current, next;
    // The segmentation has already looked this key up, so its value is the first step's result and
    // only the later steps remain.
    if (skip_first && matched != nullptr) {
      current = *matched;
    } else {
      convert_segment(chain[0], skip_first ? 1 : 0, segment, current);
    }
    // Later steps work on converted text, so they try their whole group from dictionary 0.
    // Swapping lets two buffers serve any number of steps.
    for (std::size_t step = 1; step < chain.size(); ++step) {
      next.clear();
      convert_segment(chain[step], 0, current, next);
      std::swap(current, next);
    }
    out += current;
  }
};

// Defined here because Tables and the OpenCC classes are only declared in the header, and
// destroying the unique pointers needs the complete types.
ScriptConverter::ScriptConverter(ScriptConverter&&) noexcept = default;
ScriptConverter& ScriptConverter::operator=(ScriptConverter&&) noexcept = default;
ScriptConverter::~ScriptConverter() = default;

// There are two kinds of failure. If OpenCC cannot load the configuration, the caller gets an
// error; if only the copying fails, the converter is still returned, with tables_ null, and
// convert goes through OpenCC.
std::expected<ScriptConverter, kv_store::KvStoreError> ScriptConverter::load(const std::string& config_path) {
  ScriptConverter converter;
  try {
    converter.config_ = std::make_unique<opencc::Config>();
    converter.opencc_ = converter.config_->NewFromFile(config_path);
  } catch (const opencc::Exception& e) {  // OpenCC's own errors are no std::exception
    return std::unexpected(load_error(config_path, e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(load_error(config_path, e.what()));
  }
  if (converter.opencc_ == nullptr) return std::unexpected(load_error(config_path, "no converter"));

  auto tables = std::make_unique<Tables>();
  // One copier serves the segmentation and the whole chain, so a table named in both is recognised
  // as the same.
  TableCopier copier(tables->key_starts);
  const auto segmentation =
      std::dynamic_pointer_cast<const opencc::MaxMatchSegmentation>(converter.opencc_->GetSegmentation());
  bool copied = segmentation != nullptr && copier.add(segmentation->GetDict(), tables->segmentation);
  const opencc::ConversionChainPtr chain = converter.opencc_->GetConversionChain();
  copied = copied && chain != nullptr;
  if (copied) {
    for (const opencc::ConversionPtr& step : chain->GetConversions()) {
      // Each step gets its own group, in chain order. The first step that cannot be copied ends
      // the loop, and the partly filled tables are then dropped as a whole.
      copied = step != nullptr && copier.add(step->GetDict(), tables->chain.emplace_back());
      if (!copied) break;
    }
  }
  // An empty chain also falls back to OpenCC, since Tables::convert reads chain[0]
  // unconditionally.
  if (copied && !tables->chain.empty()) {
    // With several segmentation dictionaries a match could come from a later one, and its value
    // would not have to be the first step's result. The shortcut therefore requires exactly one.
    tables->segmentation_leads_first_step = tables->segmentation.size() == 1 && !tables->chain[0].empty() &&
                                            tables->segmentation[0] == tables->chain[0][0];
    converter.tables_ = std::move(tables);
  } else {
    LOG_WARN(kTarget, "繁简转换表无法复制, 由 OpenCC 逐段转换: {}", config_path);
  }
  return converter;
}

bool ScriptConverter::leaves_alone(char32_t c) const noexcept {
  return tables_ != nullptr && !tables_->key_starts.contains(c);
}

// Needs tables_ to be set and `text` to be well-formed UTF-8 without NUL; convert ensures all
// three. If only a 6-byte key matches in "a檔案b", the segments are bytes 0 to 1, 1 to 7 and 7 to 8,
// each converted on its own.
void ScriptConverter::convert_valid(std::string_view text, std::string& out) const {
  const Tables& t = *tables_;
  std::size_t pending = 0;  // start of the characters no segmentation key matched
  for (std::size_t at = 0; at < text.size();) {
    std::string_view value;
    const std::size_t length = first_match(t.segmentation, 0, text, at, text.size(), value);
    if (length == 0) {
      // The unmatched character stays pending, so neighbouring ones form one segment and chain
      // keys can span them.
      at += character_length(text, at);
      continue;
    }
    // The pending characters go out before the match to keep the text in order. Two matches in a
    // row leave nothing pending.
    if (pending < at) t.convert(text.substr(pending, at - pending), nullptr, out);
    t.convert(text.substr(at, length), &value, out);
    at += length;
    pending = at;
  }
  if (pending < text.size()) t.convert(text.substr(pending), nullptr, out);
}

std::string ScriptConverter::convert(std::string_view text) const {
  if (text.empty()) return std::string();
  std::string valid;
  if (!tessera::json::is_valid_utf8(text)) {
    // `valid` is declared outside this block because `text` views it for the rest of the call.
    valid = tessera::json::replace_invalid_utf8(text);
    text = valid;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // OpenCC stops at a NUL byte: the pieces between NULs are converted one by one.
  for (std::size_t start = 0;;) {
    // "a\0b" gives the pieces "a" and "b" with the NUL put back between them. A trailing NUL
    // leaves an empty last piece, which is skipped.
    const std::size_t nul = text.find('\0', start);
    const std::size_t end = nul == std::string_view::npos ? text.size() : nul;
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      if (tables_ != nullptr) {
        convert_valid(piece, out);
      } else {
        try {
          out += opencc_->Convert(std::string(piece));
        } catch (const opencc::Exception& e) {
          LOG_ERROR(kTarget, "繁简转换失败: {}", e.what());
          // A failed piece is passed through unconverted, and the loop goes on with the next one.
          out += piece;
        } catch (const std::exception& e) {
          LOG_ERROR(kTarget, "繁简转换失败: {}", e.what());
          out += piece;
        }
      }
    }
    if (nul == std::string_view::npos) break;
    out.push_back('\0');
    start = nul + 1;
  }
  return out;
}

std::string opencc_config_path(std::string_view name) { return std::string(TROVIA_OPENCC_DIR) + "/" + std::string(name); }

namespace {

// A process-wide converter, or none when it could not be built.
std::string convert_with(const std::optional<ScriptConverter>& converter, std::string_view text) {
  return converter ? converter->convert(text) : std::string(text);
}

std::optional<ScriptConverter> load_logged(std::string_view name) {
  auto loaded = ScriptConverter::load(opencc_config_path(name));
  if (!loaded) {
    LOG_ERROR(kTarget, "繁简转换器创建失败: {}", loaded.error().message());
    return std::nullopt;
  }
  // Moved because the converter holds unique pointers and cannot be copied.
  return std::move(*loaded);
}

const std::optional<ScriptConverter>& simplified_converter() {
  // The static is initialised once, even when threads race here. A failed load is kept as an empty
  // optional, so it is neither retried nor logged again.
  static const std::optional<ScriptConverter> converter = load_logged("t2s.json");
  return converter;
}

}  // namespace

std::string to_simplified(std::string_view text) { return convert_with(simplified_converter(), text); }

// Uses the same converter as to_simplified, so its answers fit that function's results; the first
// call may have to load it.
bool to_simplified_leaves_alone(char32_t c) {
  const std::optional<ScriptConverter>& converter = simplified_converter();
  return !converter || converter->leaves_alone(c);
}

std::string to_traditional(std::string_view text) {
  static const std::optional<ScriptConverter> converter = load_logged("s2t.json");
  return convert_with(converter, text);
}

}  // namespace trovia::idx_store::tokenization
