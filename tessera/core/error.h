// The engine's error values.
//
// Every fallible engine operation returns `Result<T>` (an expected value or a
// `TesseraError`); I/O-level code returns `IoResult<T>` (or an `IoError`), which
// converts into a `TesseraError` of kind `IoError`.
//
// Each error has two texts: `message()` (what a user or log line sees) and its
// diagnostic form (`debug()`, the structural rendering of debug_fmt.h). Both are
// fixed: callers search them, for instance for `LockBusy`, "index lock" and
// `FileDoesNotExist`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "tessera/core/version.h"

namespace tessera {

// ---------------------------------------------------------------------------
// I/O errors

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

// "NotFound", "UnexpectedEof", ...
std::string_view io_error_kind_name(IoErrorKind kind) noexcept;

// An I/O failure: a kind and a message, and the operating-system error number
// when the failure came from the system.
class IoError {
 public:
  IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // From an errno value: kind derived from the number, message
  // "<strerror> (os error N)".
  static IoError from_errno(int err);
  // The short read every fixed-width decoder reports.
  static IoError unexpected_eof() { return {IoErrorKind::UnexpectedEof, "failed to fill whole buffer"}; }
  static IoError invalid_data(std::string message) { return {IoErrorKind::InvalidData, std::move(message)}; }
  static IoError other(std::string message) { return {IoErrorKind::Other, std::move(message)}; }

  IoErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // The errno value, or 0 when the error did not come from the system.
  int raw_os_error() const noexcept { return os_error_; }

  // Custom { kind: UnexpectedEof, error: "failed to fill whole buffer" }, or
  // Os { code: 2, kind: NotFound, message: "No such file or directory" }.
  void debug_to(std::string& out) const;
  std::string debug() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoErrorKind kind_;
  std::string message_;
  int os_error_ = 0;
};

template <typename T>
using IoResult = std::expected<T, IoError>;

// ---------------------------------------------------------------------------
// Sub-errors

// Failure to open an index folder.
struct OpenDirectoryError {
  enum class Kind : std::uint8_t { DoesNotExist, NotADirectory, FailedToCreateTempDir, IoError };
  Kind kind;
  std::filesystem::path path;       // DoesNotExist, NotADirectory, IoError (directory_path)
  std::optional<IoError> io_error;  // FailedToCreateTempDir, IoError

  static OpenDirectoryError does_not_exist(std::filesystem::path path);
  static OpenDirectoryError not_a_directory(std::filesystem::path path);
  static OpenDirectoryError failed_to_create_temp_dir(IoError error);
  static OpenDirectoryError io(IoError error, std::filesystem::path directory_path);

  std::string message() const;
  void debug_to(std::string& out) const;
};

// The detail of a file written in another index format.
struct Incompatibility {
  Version library_version;
  Version index_version;

  // "Library version: 4, index version: 5. Change tessera to a version
  // compatible with index format 5 (e.g. 0.18.x) and rebuild your project."
  std::string message() const;
  void debug_to(std::string& out) const { out += message(); }
  friend bool operator==(const Incompatibility&, const Incompatibility&) = default;
};

// Failure to open a file for reading.
struct OpenReadError {
  enum class Kind : std::uint8_t { FileDoesNotExist, IoError, IncompatibleIndex };
  Kind kind;
  std::filesystem::path path;  // FileDoesNotExist, IoError (filepath)
  std::optional<IoError> io_error;
  std::optional<Incompatibility> incompatibility;

  static OpenReadError file_does_not_exist(std::filesystem::path path);
  static OpenReadError io(IoError error, std::filesystem::path filepath);
  static OpenReadError incompatible_index(Incompatibility incompatibility);

  std::string message() const;
  void debug_to(std::string& out) const;
};

// Failure to open a file for writing.
struct OpenWriteError {
  enum class Kind : std::uint8_t { FileAlreadyExists, IoError };
  Kind kind;
  std::filesystem::path path;
  std::optional<IoError> io_error;

  static OpenWriteError file_already_exists(std::filesystem::path path);
  static OpenWriteError io(IoError error, std::filesystem::path filepath);

  std::string message() const;
  void debug_to(std::string& out) const;
};

// Failure to take a lock file: held already, or an I/O error.
struct LockError {
  enum class Kind : std::uint8_t { LockBusy, IoError };
  Kind kind;
  std::optional<IoError> io_error;

  static LockError lock_busy() { return {Kind::LockBusy, std::nullopt}; }
  static LockError io(IoError error) { return {Kind::IoError, std::move(error)}; }

  // `LockBusy`, or `IoError(<io error>)`; also serves as its message.
  void debug_to(std::string& out) const;
  std::string message() const;
};

// Bytes that do not decode: a comment and, when known, the file.
struct DataCorruption {
  std::optional<std::filesystem::path> filepath;
  std::string comment;

  static DataCorruption comment_only(std::string comment) { return {std::nullopt, std::move(comment)}; }
  static DataCorruption in_file(std::filesystem::path filepath, std::string comment) {
    return {std::move(filepath), std::move(comment)};
  }

  // "Data corruption (in file `"a.idx"`): comment." or "Data corruption: comment."
  std::string message() const;
  void debug_to(std::string& out) const { out += message(); }
};

// ---------------------------------------------------------------------------
// TesseraError

// The text of the lock failure raised when an index writer finds the writer lock held.
inline constexpr std::string_view INDEX_WRITER_LOCK_MESSAGE =
    "Failed to acquire index lock. If you are using a regular directory, this means there is already an "
    "`IndexWriter` working on this `Directory`, in this process or in a different process.";

class TesseraError {
 public:
  enum class Kind : std::uint8_t {
    OpenDirectoryError = 0,
    OpenReadError = 1,
    OpenWriteError = 2,
    IndexAlreadyExists = 3,
    LockFailure = 4,
    IoError = 5,
    DataCorruption = 6,
    Poisoned = 7,
    FieldNotFound = 8,
    InvalidArgument = 9,
    ErrorInThread = 10,
    IndexBuilderMissingArgument = 11,
    SchemaError = 12,
    SystemError = 13,
    IncompatibleIndex = 14,
  };

  // Conversions. An OpenReadError of kind IncompatibleIndex becomes the
  // top-level IncompatibleIndex.
  TesseraError(tessera::OpenDirectoryError e);  // NOLINT(google-explicit-constructor)
  TesseraError(tessera::OpenReadError e);       // NOLINT
  TesseraError(tessera::OpenWriteError e);      // NOLINT
  TesseraError(tessera::IoError e);             // NOLINT
  TesseraError(tessera::DataCorruption e);      // NOLINT
  TesseraError(tessera::Incompatibility e);     // NOLINT

  static TesseraError index_already_exists();
  static TesseraError lock_failure(LockError error, std::optional<std::string> text);
  // The writer-lock failure: LockFailure with INDEX_WRITER_LOCK_MESSAGE.
  static TesseraError index_writer_lock_failure(LockError error);
  static TesseraError poisoned();
  static TesseraError field_not_found(std::string field_name);
  static TesseraError invalid_argument(std::string text);
  static TesseraError error_in_thread(std::string text);
  static TesseraError index_builder_missing_argument(std::string_view argument);
  static TesseraError schema_error(std::string text);
  static TesseraError system_error(std::string text);
  static TesseraError data_corruption(std::string comment) { return DataCorruption::comment_only(std::move(comment)); }

  Kind kind() const noexcept { return kind_; }
  // "IndexAlreadyExists", "LockFailure", ...
  std::string_view kind_name() const noexcept;

  // The field of the kind; nullptr for other kinds.
  const tessera::OpenDirectoryError* open_directory_error() const { return std::get_if<tessera::OpenDirectoryError>(&detail_); }
  const tessera::OpenReadError* open_read_error() const { return std::get_if<tessera::OpenReadError>(&detail_); }
  const tessera::OpenWriteError* open_write_error() const { return std::get_if<tessera::OpenWriteError>(&detail_); }
  const tessera::IoError* io_error() const { return std::get_if<tessera::IoError>(&detail_); }
  const tessera::DataCorruption* data_corruption() const { return std::get_if<tessera::DataCorruption>(&detail_); }
  const tessera::Incompatibility* incompatibility() const { return std::get_if<tessera::Incompatibility>(&detail_); }
  const LockError* lock_error() const;
  // LockFailure's optional text.
  const std::optional<std::string>* lock_text() const;
  // The text of FieldNotFound, InvalidArgument, ErrorInThread,
  // IndexBuilderMissingArgument, SchemaError and SystemError.
  const std::string* text() const { return std::get_if<std::string>(&detail_); }

  std::string message() const;
  void debug_to(std::string& out) const;
  std::string debug() const;

 private:
  struct LockFailureDetail {
    LockError error;
    std::optional<std::string> text;
  };
  using Detail = std::variant<std::monostate, tessera::OpenDirectoryError, tessera::OpenReadError,
                              tessera::OpenWriteError, LockFailureDetail, tessera::IoError, tessera::DataCorruption,
                              std::string, tessera::Incompatibility>;
  TesseraError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  Detail detail_;
};

template <typename T>
using Result = std::expected<T, TesseraError>;

// Early return on failure, yielding the value on success (a GNU statement
// expression): `auto n = TESSERA_TRY(vint_read(cursor));`. The error converts to the
// function's own error type (an IoError into a TesseraError).
#define TESSERA_TRY(expr)                                                       \
  ({                                                                            \
    auto&& tessera_try_result_ = (expr);                                        \
    if (!tessera_try_result_) return std::unexpected(std::move(tessera_try_result_).error()); \
    std::move(*tessera_try_result_);                                            \
  })
// The same for results without a value.
#define TESSERA_TRY_VOID(expr)                                                  \
  do {                                                                          \
    auto&& tessera_try_result_ = (expr);                                        \
    if (!tessera_try_result_) return std::unexpected(std::move(tessera_try_result_).error()); \
  } while (0)

// Lifts an IoResult into a Result.
template <typename T>
Result<T> from_io(IoResult<T> r) {
  if (r) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  return std::unexpected(TesseraError(std::move(r.error())));
}

}  // namespace tessera

// Errors format as their message in fmt and the log macros.
template <>
struct fmt::formatter<tessera::TesseraError> : fmt::formatter<std::string_view> {
  auto format(const tessera::TesseraError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
template <>
struct fmt::formatter<tessera::IoError> : fmt::formatter<std::string_view> {
  auto format(const tessera::IoError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
