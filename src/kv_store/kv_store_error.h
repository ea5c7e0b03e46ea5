// Errors of the state store.
//
// Diagnostic form: the kind's name, then, for kinds that carry something, the
// carried value's diagnostic form in parentheses:
//   Store(StoreError { code: -30792, message: "MDB_MAP_FULL: Environment mapsize limit reached" })
//   FromUtf8(FromUtf8Error { bytes: [104, 255], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } })
//   InvalidConfiguration
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trovia::kv_store {

enum class KvStoreErrorKind : std::uint8_t {
  Store,                 // the embedded store's error
  IO,                    // an operating-system I/O error
  InvalidConfiguration,  // carries nothing
  Poison,                // carries nothing
  Utf8,                  // a UTF-8 decoding error of borrowed bytes
  FromUtf8,              // a UTF-8 decoding error together with the bytes
  SystemTime,            // a clock error
  Message,               // a text
  Json,                  // a JSON error
};

std::string_view kind_name(KvStoreErrorKind kind) noexcept;

class KvStoreError {
 public:
  // `carried` is the diagnostic form of what the kind carries (empty for the two
  // kinds that carry nothing).
  KvStoreError(KvStoreErrorKind kind, std::string carried, std::string message)
      : kind_(kind), carried_(std::move(carried)), message_(std::move(message)) {}

  // An error of the embedded store, from its return code and message.
  static KvStoreError store(int code, std::string_view message);
  // A stored value that is not UTF-8.
  static KvStoreError from_utf8(std::string_view bytes);

  KvStoreErrorKind kind() const noexcept { return kind_; }
  // Name(carried), or the name alone.
  std::string debug() const;
  // A readable sentence for log lines.
  const std::string& message() const noexcept { return message_; }

 private:
  KvStoreErrorKind kind_;
  std::string carried_;
  std::string message_;
};

}  // namespace trovia::kv_store
