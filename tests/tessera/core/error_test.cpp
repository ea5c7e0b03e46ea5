/*
 * Fixes the texts and kinds of the library's error types and the way they turn into one another.
 * Narrow errors for locks, files, directories and IO end up in a TesseraError, which offers
 * message() as a sentence and debug() as a structural form. A table covers both texts of the
 * top-level error, and further tests cover the narrow types, a conversion that changes the kind,
 * and errno. The last part follows errors through TESSERA_TRY across functions with different
 * error types.
 */
#include "tessera/core/error.h"

#include <gtest/gtest.h>

#include "tessera/core/debug_fmt.h"

namespace tessera {
namespace {

// The last number is the index format, the 5 in the messages below; the first two match their
// 0.18.x.
const Version kFormat5{0, 18, 0, 5};

struct ErrorCase {
  const char* name;
  // Rows may give a DataCorruption, an OpenReadError or another narrow type; it converts
  // implicitly when the row is built.
  TesseraError error;
  std::string message;
  std::string debug;
};

TEST(TesseraErrorTest, MessagesAndDiagnosticForms) {
  const auto path_error = OpenReadError::file_does_not_exist("/idx/a.del");
  // Messages are compared whole, so a change of wording has to be made here too. Wrapped parts
  // keep their debug form inside a message: a missing lock text reads None and a given one
  // Some("held"), and paths stand in quotes. For a schema error the message keeps a "b" as given,
  // while debug() escapes the inner quotes.
  const ErrorCase cases[] = {
      {"already exists", TesseraError::index_already_exists(), "Index already exists", "IndexAlreadyExists"},
      {"poisoned", TesseraError::poisoned(), "A thread holding the locked panicked and poisoned the lock", "Poisoned"},
      {"lock busy, no text", TesseraError::lock_failure(LockError::lock_busy(), std::nullopt),
       "Failed to acquire Lockfile: LockBusy. None", "LockFailure(LockBusy, None)"},
      {"lock busy, text", TesseraError::lock_failure(LockError::lock_busy(), "held"),
       "Failed to acquire Lockfile: LockBusy. Some(\"held\")", "LockFailure(LockBusy, Some(\"held\"))"},
      {"lock io", TesseraError::lock_failure(LockError::io(IoError(IoErrorKind::Other, "boom")), std::nullopt),
       "Failed to acquire Lockfile: IoError(Custom { kind: Other, error: \"boom\" }). None",
       "LockFailure(IoError(Custom { kind: Other, error: \"boom\" }), None)"},
      {"corruption, no path", DataCorruption::comment_only("bad block"), "Data corrupted: 'Data corruption: bad block.'",
       "DataCorruption(Data corruption: bad block.)"},
      {"corruption, path", DataCorruption::in_file("seg.idx", "bad block"),
       "Data corrupted: 'Data corruption (in file `\"seg.idx\"`): bad block.'",
       "DataCorruption(Data corruption (in file `\"seg.idx\"`): bad block.)"},
      {"file missing", path_error, "Failed to open file for read: 'FileDoesNotExist(\"/idx/a.del\")'",
       "OpenReadError(FileDoesNotExist(\"/idx/a.del\"))"},
      {"read io", OpenReadError::io(IoError::unexpected_eof(), "a.idx"),
       "Failed to open file for read: 'IoError { io_error: Custom { kind: UnexpectedEof, error: \"failed to fill whole "
       "buffer\" }, filepath: \"a.idx\" }'",
       "OpenReadError(IoError { io_error: Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" }, "
       "filepath: \"a.idx\" })"},
      {"incompatible", OpenReadError::incompatible_index({VERSION, kFormat5}),
       "Library version: 4, index version: 5. Change tessera to a version compatible with index format 5 (e.g. 0.18.x) "
       "and rebuild your project.",
       "IncompatibleIndex(Library version: 4, index version: 5. Change tessera to a version compatible with index "
       "format 5 (e.g. 0.18.x) and rebuild your project.)"},
      {"write exists", OpenWriteError::file_already_exists("a.idx"), "Failed to open file for write: 'FileAlreadyExists(\"a.idx\")'",
       "OpenWriteError(FileAlreadyExists(\"a.idx\"))"},
      {"open dir", OpenDirectoryError::does_not_exist("/nope"), "Failed to open the directory: 'DoesNotExist(\"/nope\")'",
       "OpenDirectoryError(DoesNotExist(\"/nope\"))"},
      {"io", IoError(IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"),
       "An IO error occurred: 'Reach end of buffer while reading VInt'",
       "IoError(Custom { kind: InvalidData, error: \"Reach end of buffer while reading VInt\" })"},
      {"field", TesseraError::field_not_found("name"), "The field does not exist: 'name'", "FieldNotFound(\"name\")"},
      {"argument", TesseraError::invalid_argument("x"), "An invalid argument was passed: 'x'", "InvalidArgument(\"x\")"},
      {"thread", TesseraError::error_in_thread("x"), "An error occurred in a thread: 'x'", "ErrorInThread(\"x\")"},
      {"builder", TesseraError::index_builder_missing_argument("schema"),
       "Missing required index builder argument when open/create index: 'schema'",
       "IndexBuilderMissingArgument(\"schema\")"},
      {"schema", TesseraError::schema_error("a \"b\""), "Schema error: 'a \"b\"'", "SchemaError(\"a \\\"b\\\"\")"},
      {"system", TesseraError::system_error("no threads"), "System error.'no threads'", "SystemError(\"no threads\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message) << c.name;
    EXPECT_EQ(c.error.debug(), c.debug) << c.name;
    // Formatting through fmt has to give message(), not the debug form.
    EXPECT_EQ(fmt::format("{}", c.error), c.message) << c.name;
  }
}

TEST(TesseraErrorTest, SubErrorMessages) {
  // This message prints the path through the debug quoting, which doubles the backslash; the
  // messages below that name a path put it in single quotes or leave it bare.
  EXPECT_EQ(OpenReadError::file_does_not_exist("a\\b").message(), "Files does not exists: \"a\\\\b\"");
  EXPECT_EQ(OpenReadError::io(IoError::other("x"), "f").message(),
            "IoError: 'x' happened while opening the following file for Read: f.");
  // rfind with position 0 tests for a prefix; the table above covers the full text.
  EXPECT_EQ(OpenReadError::incompatible_index({VERSION, kFormat5}).message().rfind("Index version unsupported: Library version: 4", 0), 0u);
  EXPECT_EQ(OpenWriteError::file_already_exists("f").message(), "File already exists: 'f'");
  EXPECT_EQ(OpenWriteError::io(IoError::other("x"), "f").message(), "IoError 'x' while opening file for write: 'f'.");
  EXPECT_EQ(OpenDirectoryError::does_not_exist("d").message(), "Directory does not exist: 'd'.");
  EXPECT_EQ(OpenDirectoryError::not_a_directory("d").message(), "Path exists but is not a directory: 'd'.");
  EXPECT_EQ(OpenDirectoryError::failed_to_create_temp_dir(IoError::other("x")).message(),
            "Failed to create a temporary directory: 'x'.");
  EXPECT_EQ(OpenDirectoryError::io(IoError::other("x"), "d").message(), "IoError 'x' while create directory in: 'd'.");
  EXPECT_EQ(core::to_debug_string(OpenDirectoryError::io(IoError::other("x"), "d")),
            "IoError { io_error: Custom { kind: Other, error: \"x\" }, directory_path: \"d\" }");
}

TEST(TesseraErrorTest, ReadErrorOfIncompatibleIndexBecomesTopLevelKind) {
  // Of the two read errors tried here, the incompatible one is lifted to a kind of its own instead
  // of being wrapped, so a caller can tell it from a missing file by kind() alone.
  TesseraError e = OpenReadError::incompatible_index({VERSION, kFormat5});
  EXPECT_EQ(e.kind(), TesseraError::Kind::IncompatibleIndex);
  ASSERT_NE(e.incompatibility(), nullptr);
  EXPECT_EQ(e.incompatibility()->index_version, kFormat5);
  TesseraError missing = OpenReadError::file_does_not_exist("x");
  EXPECT_EQ(missing.kind(), TesseraError::Kind::OpenReadError);
}

TEST(TesseraErrorTest, WriterLockFailureNamesLockBusyAndIndexLock) {
  const auto e = TesseraError::index_writer_lock_failure(LockError::lock_busy());
  // Both forms have to name the cause and the lock that was wanted.
  for (const std::string& text : {e.message(), e.debug()}) {
    EXPECT_NE(text.find("LockBusy"), std::string::npos) << text;
    EXPECT_NE(text.find("index lock"), std::string::npos) << text;
  }
  // The explanation goes into the slot for the optional text, hence the Some around it.
  EXPECT_EQ(e.message().rfind("Failed to acquire Lockfile: LockBusy. Some(\"Failed to acquire index lock.", 0), 0u);
  EXPECT_NE(e.message().find("there is already an `IndexWriter` working on this `Directory`"), std::string::npos);
}

TEST(IoErrorTest, FromErrnoCarriesKindAndSystemText) {
  // The expected text is what Linux gives for ENOENT, whose number there is 2. An error made from
  // errno also has a debug form of its own, Os instead of Custom, with the raw code kept.
  const auto e = IoError::from_errno(ENOENT);
  EXPECT_EQ(e.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(e.raw_os_error(), ENOENT);
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.debug(), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
}

Result<int> parse_positive(int v) {
  if (v <= 0) return std::unexpected(TesseraError::invalid_argument("not positive"));
  return v;
}
IoResult<int> io_step(bool fail) {
  if (fail) return std::unexpected(IoError::unexpected_eof());
  return 7;
}
// TESSERA_TRY yields the value on success and otherwise returns the error from this function. With
// v = 1 and no failure the result is 1 + 7 = 8.
Result<int> chain(int v, bool fail_io) {
  const int a = TESSERA_TRY(parse_positive(v));
  const int b = TESSERA_TRY(io_step(fail_io));  // the IoError converts on the way out
  return a + b;
}

TEST(TesseraErrorTest, TryPropagatesAndConverts) {
  EXPECT_EQ(*chain(1, false), 8);
  // The first step fails, so io_step is not reached.
  EXPECT_EQ(chain(0, false).error().kind(), TesseraError::Kind::InvalidArgument);
  const auto io = chain(1, true);
  // The kind is asserted first, because io_error() is dereferenced next; the inner kind has to
  // survive the conversion.
  ASSERT_EQ(io.error().kind(), TesseraError::Kind::IoError);
  EXPECT_EQ(io.error().io_error()->kind(), IoErrorKind::UnexpectedEof);
}

}  // namespace
}  // namespace tessera
