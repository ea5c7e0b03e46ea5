/*
 * Builds the engine's error values and renders them as a message and as a diagnostic text.
 * Factories set a kind together with the fields that kind uses, and the rendering switches
 * dereference those fields without testing them, so the two must agree. TesseraError wraps the
 * lower-level errors in a variant: for open and lock failures its message embeds their diagnostic
 * form, for I/O, corruption and version failures their message. Diagnostic text is appended to the
 * caller's string through the builders of debug_fmt.h.
 */
#include "tessera/core/error.h"

#include <cerrno>
#include <cstring>

#include "tessera/core/debug_fmt.h"

namespace tessera {

using core::append_debug;
using core::debug_struct;
using core::debug_tuple;

void Version::debug_to(std::string& out) const {
  debug_struct(out, "Version")
      .field("major", major)
      .field("minor", minor)
      .field("patch", patch)
      .field("index_format_version", index_format_version)
      .finish();
}

// ---------------------------------------------------------------------------
// IoError

std::string_view io_error_kind_name(IoErrorKind kind) noexcept {
  // With no default case, GCC and Clang can warn when a new enumerator lacks a name; the return
  // after the switch serves values outside the enumeration.
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
  }
  return "Other";
}

namespace {

// Several numbers share a kind and unlisted ones become Other, so the exact cause survives only in
// the number and text that from_errno stores.
IoErrorKind kind_of_errno(int err) {
  switch (err) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so this label covers both, and adding the
    // other would be a duplicate case.
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    default: return IoErrorKind::Other;
  }
}

// Returns an owned string because the text may sit in the local buffer, which is gone after the
// return.
std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error");
}

}  // namespace

// The constructor leaves the system number at 0, so it is set afterwards. On Linux, ENOENT (2)
// gives kind NotFound and the message "No such file or directory (os error 2)". An argument of 0
// would yield an error that debug_to prints in its Custom form.
IoError IoError::from_errno(int err) {
  IoError e(kind_of_errno(err), fmt::format("{} (os error {})", errno_text(err), err));
  e.os_error_ = err;
  return e;
}

void IoError::debug_to(std::string& out) const {
  if (os_error_ != 0) {
    // The text is looked up again from the number, because message_ ends in "(os error N)" and
    // would repeat the code field. Raw keeps the kind name free of quotes, which a plain string
    // view would get.
    debug_struct(out, "Os")
        .field("code", os_error_)
        .field("kind", core::Raw{io_error_kind_name(kind_)})
        .field("message", errno_text(os_error_))
        .finish();
  } else {
    debug_struct(out, "Custom").field("kind", core::Raw{io_error_kind_name(kind_)}).field("error", message_).finish();
  }
}

std::string IoError::debug() const {
  std::string out;
  debug_to(out);
  return out;
}

// ---------------------------------------------------------------------------
// Sub-errors

OpenDirectoryError OpenDirectoryError::does_not_exist(std::filesystem::path path) {
  // The braces fill the struct in member order (kind, path, io_error), so reordering the members
  // means changing these factories too.
  return {Kind::DoesNotExist, std::move(path), std::nullopt};
}
OpenDirectoryError OpenDirectoryError::not_a_directory(std::filesystem::path path) {
  return {Kind::NotADirectory, std::move(path), std::nullopt};
}
// This kind has no path; the empty one stored here is read by neither message() nor debug_to().
OpenDirectoryError OpenDirectoryError::failed_to_create_temp_dir(IoError error) {
  return {Kind::FailedToCreateTempDir, {}, std::move(error)};
}
OpenDirectoryError OpenDirectoryError::io(IoError error, std::filesystem::path directory_path) {
  return {Kind::IoError, std::move(directory_path), std::move(error)};
}

// The last two kinds dereference io_error, so a value filled in by hand with one of them must set
// it. A kind outside the enumeration gives empty text.
std::string OpenDirectoryError::message() const {
  switch (kind) {
    case Kind::DoesNotExist: return fmt::format("Directory does not exist: '{}'.", path.string());
    case Kind::NotADirectory: return fmt::format("Path exists but is not a directory: '{}'.", path.string());
    case Kind::FailedToCreateTempDir:
      return fmt::format("Failed to create a temporary directory: '{}'.", io_error->message());
    case Kind::IoError:
      return fmt::format("IoError '{}' while create directory in: '{}'.", io_error->message(), path.string());
  }
  return {};
}

// Prints just the fields that belong to the kind, so an unused empty path does not show up: a
// missing folder gives DoesNotExist("/idx").
void OpenDirectoryError::debug_to(std::string& out) const {
  switch (kind) {
    case Kind::DoesNotExist: debug_tuple(out, "DoesNotExist").field(path).finish(); return;
    case Kind::NotADirectory: debug_tuple(out, "NotADirectory").field(path).finish(); return;
    case Kind::FailedToCreateTempDir: debug_tuple(out, "FailedToCreateTempDir").field(*io_error).finish(); return;
    case Kind::IoError:
      debug_struct(out, "IoError").field("io_error", *io_error).field("directory_path", path).finish();
      return;
  }
}

// Only the first number describes the library. The index format fills both the second and third
// places, followed by the major and minor of the version recorded for the index; its patch number
// is left out, hence the literal x.
std::string Incompatibility::message() const {
  return fmt::format(
      "Library version: {}, index version: {}. Change tessera to a version compatible with index format {} (e.g. "
      "{}.{}.x) and rebuild your project.",
      library_version.index_format_version, index_version.index_format_version, index_version.index_format_version,
      index_version.major, index_version.minor);
}

OpenReadError OpenReadError::file_does_not_exist(std::filesystem::path path) {
  return {Kind::FileDoesNotExist, std::move(path), std::nullopt, std::nullopt};
}
OpenReadError OpenReadError::io(IoError error, std::filesystem::path filepath) {
  return {Kind::IoError, std::move(filepath), std::move(error), std::nullopt};
}
// No path is recorded here, and the TesseraError constructor below unwraps this kind to the bare
// Incompatibility.
OpenReadError OpenReadError::incompatible_index(Incompatibility incompatibility) {
  return {Kind::IncompatibleIndex, {}, std::nullopt, incompatibility};
}

// A missing file's path is quoted and escaped, while the path of an I/O failure is inserted as it
// stands.
std::string OpenReadError::message() const {
  switch (kind) {
    case Kind::FileDoesNotExist: return "Files does not exists: " + core::debug_quoted(path.native());
    case Kind::IoError:
      return fmt::format("IoError: '{}' happened while opening the following file for Read: {}.", io_error->message(),
                         path.string());
    case Kind::IncompatibleIndex: return "Index version unsupported: " + incompatibility->message();
  }
  return {};
}

void OpenReadError::debug_to(std::string& out) const {
  switch (kind) {
    case Kind::FileDoesNotExist: debug_tuple(out, "FileDoesNotExist").field(path).finish(); return;
    case Kind::IoError: debug_struct(out, "IoError").field("io_error", *io_error).field("filepath", path).finish(); return;
    // Incompatibility renders itself as its message, so a whole unquoted sentence appears between
    // the parentheses.
    case Kind::IncompatibleIndex: debug_tuple(out, "IncompatibleIndex").field(*incompatibility).finish(); return;
  }
}

OpenWriteError OpenWriteError::file_already_exists(std::filesystem::path path) {
  return {Kind::FileAlreadyExists, std::move(path), std::nullopt};
}
OpenWriteError OpenWriteError::io(IoError error, std::filesystem::path filepath) {
  return {Kind::IoError, std::move(filepath), std::move(error)};
}

// Both texts insert the path unescaped; the diagnostic form below quotes and escapes it.
std::string OpenWriteError::message() const {
  switch (kind) {
    case Kind::FileAlreadyExists: return fmt::format("File already exists: '{}'", path.string());
    case Kind::IoError:
      return fmt::format("IoError '{}' while opening file for write: '{}'.", io_error->message(), path.string());
  }
  return {};
}

void OpenWriteError::debug_to(std::string& out) const {
  switch (kind) {
    case Kind::FileAlreadyExists: debug_tuple(out, "FileAlreadyExists").field(path).finish(); return;
    case Kind::IoError: debug_struct(out, "IoError").field("io_error", *io_error).field("filepath", path).finish(); return;
  }
}

// A busy lock has no field, so its bare name is enough. The other kind needs io_error to be set
// and nests its form, as in IoError(Custom { kind: Other, error: "x" }).
void LockError::debug_to(std::string& out) const {
  if (kind == Kind::LockBusy) {
    out += "LockBusy";
  } else {
    debug_tuple(out, "IoError").field(*io_error).finish();
  }
}

std::string LockError::message() const { return core::to_debug_string(*this); }

// The file part appears only when the path is known. The closing full stop is added here, so a
// comment that already ends in one would show two.
std::string DataCorruption::message() const {
  std::string out = "Data corruption";
  if (filepath) {
    out += " (in file `";
    core::append_quoted(out, filepath->native());
    out += "`)";
  }
  out += ": ";
  out += comment;
  out += '.';
  return out;
}

// ---------------------------------------------------------------------------
// TesseraError

TesseraError::TesseraError(tessera::OpenDirectoryError e) : kind_(Kind::OpenDirectoryError), detail_(std::move(e)) {}
// An incompatible index is lifted out of its OpenReadError into a kind of its own, after which
// open_read_error() returns nullptr and incompatibility() returns the detail. The variant starts
// out empty because the type it will hold depends on e.kind. The dereference needs the optional
// that incompatible_index() fills.
TesseraError::TesseraError(tessera::OpenReadError e) : kind_(Kind::OpenReadError), detail_() {
  if (e.kind == tessera::OpenReadError::Kind::IncompatibleIndex) {
    kind_ = Kind::IncompatibleIndex;
    detail_ = *e.incompatibility;
  } else {
    detail_ = std::move(e);
  }
}
TesseraError::TesseraError(tessera::OpenWriteError e) : kind_(Kind::OpenWriteError), detail_(std::move(e)) {}
TesseraError::TesseraError(tessera::IoError e) : kind_(Kind::IoError), detail_(std::move(e)) {}
TesseraError::TesseraError(tessera::DataCorruption e) : kind_(Kind::DataCorruption), detail_(std::move(e)) {}
// Ends in the same kind and detail as the lifted OpenReadError above, so callers handle one shape
// however the mismatch arrives.
TesseraError::TesseraError(tessera::Incompatibility e) : kind_(Kind::IncompatibleIndex), detail_(e) {}

// Kinds without a field hold monostate, which makes debug_to print the name alone.
TesseraError TesseraError::index_already_exists() { return {Kind::IndexAlreadyExists, std::monostate{}}; }
// The text may be absent; message() then ends in "None".
TesseraError TesseraError::lock_failure(LockError error, std::optional<std::string> text) {
  return {Kind::LockFailure, LockFailureDetail{std::move(error), std::move(text)}};
}
TesseraError TesseraError::index_writer_lock_failure(LockError error) {
  return lock_failure(std::move(error), std::string(INDEX_WRITER_LOCK_MESSAGE));
}
TesseraError TesseraError::poisoned() { return {Kind::Poisoned, std::monostate{}}; }
// The kinds that carry text share the variant's one string alternative, so text() serves them all
// and only kind_ tells them apart.
TesseraError TesseraError::field_not_found(std::string field_name) { return {Kind::FieldNotFound, std::move(field_name)}; }
TesseraError TesseraError::invalid_argument(std::string text) { return {Kind::InvalidArgument, std::move(text)}; }
TesseraError TesseraError::error_in_thread(std::string text) { return {Kind::ErrorInThread, std::move(text)}; }
TesseraError TesseraError::index_builder_missing_argument(std::string_view argument) {
  // The explicit string is needed because a string_view does not convert to one implicitly, and
  // the error must own its text.
  return {Kind::IndexBuilderMissingArgument, std::string(argument)};
}
TesseraError TesseraError::schema_error(std::string text) { return {Kind::SchemaError, std::move(text)}; }
TesseraError TesseraError::system_error(std::string text) { return {Kind::SystemError, std::move(text)}; }

// The pointer leads into this error's own variant, so it must not be used after the error is
// destroyed or assigned to.
const LockError* TesseraError::lock_error() const {
  const auto* d = std::get_if<LockFailureDetail>(&detail_);
  return d ? &d->error : nullptr;
}
// There are two levels of absence: a null pointer means another kind of error, while a pointer to
// an empty optional means a lock failure without text.
const std::optional<std::string>* TesseraError::lock_text() const {
  const auto* d = std::get_if<LockFailureDetail>(&detail_);
  return d ? &d->text : nullptr;
}

// These names also open the diagnostic form in debug_to, so changing one changes the text that
// callers search.
std::string_view TesseraError::kind_name() const noexcept {
  switch (kind_) {
    case Kind::OpenDirectoryError: return "OpenDirectoryError";
    case Kind::OpenReadError: return "OpenReadError";
    case Kind::OpenWriteError: return "OpenWriteError";
    case Kind::IndexAlreadyExists: return "IndexAlreadyExists";
    case Kind::LockFailure: return "LockFailure";
    case Kind::IoError: return "IoError";
    case Kind::DataCorruption: return "DataCorruption";
    case Kind::Poisoned: return "Poisoned";
    case Kind::FieldNotFound: return "FieldNotFound";
    case Kind::InvalidArgument: return "InvalidArgument";
    case Kind::ErrorInThread: return "ErrorInThread";
    case Kind::IndexBuilderMissingArgument: return "IndexBuilderMissingArgument";
    case Kind::SchemaError: return "SchemaError";
    case Kind::SystemError: return "SystemError";
    case Kind::IncompatibleIndex: return "IncompatibleIndex";
  }
  return "";
}

// Relies on kind_ matching the alternative held in detail_, since the accessors return nullptr on
// a mismatch and are dereferenced unchecked. The constructors and factories set both together; a
// new kind needs a case here and in kind_name().
std::string TesseraError::message() const {
  switch (kind_) {
    case Kind::OpenDirectoryError:
      return "Failed to open the directory: '" + core::to_debug_string(*open_directory_error()) + "'";
    case Kind::OpenReadError: return "Failed to open file for read: '" + core::to_debug_string(*open_read_error()) + "'";
    case Kind::OpenWriteError:
      return "Failed to open file for write: '" + core::to_debug_string(*open_write_error()) + "'";
    case Kind::IndexAlreadyExists: return "Index already exists";
    case Kind::LockFailure: {
      const auto& d = std::get<LockFailureDetail>(detail_);
      // The optional text prints in its diagnostic form, wrapper included: a busy lock without
      // text gives "Failed to acquire Lockfile: LockBusy. None", and one with text ends in
      // Some("...").
      return "Failed to acquire Lockfile: " + core::to_debug_string(d.error) + ". " + core::to_debug_string(d.text);
    }
    case Kind::IoError: return "An IO error occurred: '" + io_error()->message() + "'";
    case Kind::DataCorruption: return "Data corrupted: '" + data_corruption()->message() + "'";
    case Kind::Poisoned: return "A thread holding the locked panicked and poisoned the lock";
    case Kind::FieldNotFound: return "The field does not exist: '" + *text() + "'";
    case Kind::InvalidArgument: return "An invalid argument was passed: '" + *text() + "'";
    case Kind::ErrorInThread: return "An error occurred in a thread: '" + *text() + "'";
    case Kind::IndexBuilderMissingArgument:
      return "Missing required index builder argument when open/create index: '" + *text() + "'";
    case Kind::SchemaError: return "Schema error: '" + *text() + "'";
    case Kind::SystemError: return "System error.'" + *text() + "'";
    // The version text is already a full explanation, so it gets no prefix.
    case Kind::IncompatibleIndex: return incompatibility()->message();
  }
  return {};
}

void TesseraError::debug_to(std::string& out) const {
  // The builder keeps a reference to out and counts its fields, so finish() has to come after the
  // visit. It closes the parenthesis only if a field was added: Poisoned stays bare, while a
  // missing field gives FieldNotFound("title").
  auto t = debug_tuple(out, kind_name());
  std::visit(
      [&](const auto& d) {
        using D = std::remove_cvref_t<decltype(d)>;
        // The empty branch must stay, because monostate has no diagnostic form and append_debug
        // would refuse to compile for it.
        if constexpr (std::is_same_v<D, std::monostate>) {
        } else if constexpr (std::is_same_v<D, LockFailureDetail>) {
          // The two members become two positional fields; the detail struct has no diagnostic form
          // of its own to nest.
          t.field(d.error).field(d.text);
        } else {
          t.field(d);
        }
      },
      detail_);
  t.finish();
}

std::string TesseraError::debug() const {
  std::string out;
  debug_to(out);
  return out;
}

}  // namespace tessera
