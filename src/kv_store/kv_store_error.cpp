/*
 * Turns failures of the state store into KvStoreError values that hold two ready-made texts: a
 * nested diagnostic form and a plain sentence for log lines. Both factories build these texts at
 * construction, so debug() only has to put the kind's name in front. For a stored value that is
 * not UTF-8, the bytes are decoded again to find where the first failure starts and whether it is
 * a wrong byte or a cut-off sequence.
 */
#include "src/kv_store/kv_store_error.h"

#include <fmt/format.h>

#include "tessera/core/utf8.h"

namespace trovia::kv_store {

std::string_view kind_name(KvStoreErrorKind kind) noexcept {
  switch (kind) {
    case KvStoreErrorKind::Store: return "Store";
    case KvStoreErrorKind::IO: return "IO";
    case KvStoreErrorKind::InvalidConfiguration: return "InvalidConfiguration";
    case KvStoreErrorKind::Poison: return "Poison";
    case KvStoreErrorKind::Utf8: return "Utf8";
    case KvStoreErrorKind::FromUtf8: return "FromUtf8";
    case KvStoreErrorKind::SystemTime: return "SystemTime";
    case KvStoreErrorKind::Message: return "Message";
    case KvStoreErrorKind::Json: return "Json";
  }
  return "Unknown";
}

std::string KvStoreError::debug() const {
  // These two kinds carry nothing, so they print without an empty pair of parentheses.
  if (kind_ == KvStoreErrorKind::InvalidConfiguration || kind_ == KvStoreErrorKind::Poison)
    return std::string(kind_name(kind_));
  return fmt::format("{}({})", kind_name(kind_), carried_);
}

namespace {

// Escapes only quotes and backslashes, so a"b becomes "a\"b"; line breaks pass through unchanged.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

struct Utf8Failure {
  std::size_t valid_up_to;
  int error_len;  // 0: the text ends inside a sequence
};

// Where the first ill-formed sequence starts and how many bytes of it are bad.
// A sequence that a lead byte began and the end of the text cut short is
// incomplete (0) rather than bad.
Utf8Failure first_utf8_failure(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const tessera::core::DecodedChar c = tessera::core::decode_utf8(s, i);
    if (!c.valid()) {
      const auto lead = static_cast<unsigned char>(s[i]);
      // Reaching the end is not enough: for bytes 104, 255 the failure at index 1 touches the end,
      // but 255 cannot begin a sequence, so it counts as one bad byte.
      const bool cut_short = i + c.length == s.size() && lead >= 0xC2 && lead <= 0xF4;
      return {i, cut_short ? 0 : static_cast<int>(c.length)};
    }
    i += c.length;
  }
  // Here -1 means that no failure was found. KvStore::get asks for this error only after its own
  // UTF-8 check failed.
  return {s.size(), -1};
}

}  // namespace

KvStoreError KvStoreError::store(int code, std::string_view message) {
  return KvStoreError(KvStoreErrorKind::Store, fmt::format("StoreError {{ code: {}, message: {} }}", code, quote(message)),
                      fmt::format("state store error: {}", message));
}

KvStoreError KvStoreError::from_utf8(std::string_view bytes) {
  Utf8Failure f = first_utf8_failure(bytes);
  std::string list;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) list += ", ";
    // Without the cast, a platform with signed char would print byte 255 as -1.
    list += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  std::string len = f.error_len > 0 ? fmt::format("Some({})", f.error_len) : "None";
  std::string carried = fmt::format("FromUtf8Error {{ bytes: [{}], error: Utf8Error {{ valid_up_to: {}, error_len: {} }} }}",
                                    list, f.valid_up_to, len);
  std::string message = f.error_len > 0
                            ? fmt::format("invalid utf-8 sequence of {} bytes from index {}", f.error_len, f.valid_up_to)
                            : fmt::format("incomplete utf-8 byte sequence from index {}", f.valid_up_to);
  return KvStoreError(KvStoreErrorKind::FromUtf8, std::move(carried), std::move(message));
}

}  // namespace trovia::kv_store
